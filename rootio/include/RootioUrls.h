#ifndef ROOTIO_URLS_H
#define ROOTIO_URLS_H

// rootio's own rule for naming an input in messages, records and logs: what
// callers show of a name must match what rootio's messages say.
#include <string>

namespace rootio {

// The URL with any user name and password, and its query (tokens and
// signatures), removed; a local path as it is.
std::string withoutCredentials(const std::string& url);

} // namespace rootio

#endif
