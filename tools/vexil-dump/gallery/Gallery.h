// The page of an output folder, OUTDIR/index.html: every event of its
// index.json as a card, to sort and filter in a browser before loading any
// event into the display. One file with the events inlined, so it opens
// from file:// as from any static server; the data reaches the page only as
// text, never as markup.
#ifndef VEXIL_DUMP_GALLERY_H
#define VEXIL_DUMP_GALLERY_H

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace vexildump {

// The page's table of a manifest (index.json as parsed): per event its
// name, input, status ("converted", "failed" or "skipped"), numbers, error,
// thumbnail and documents, the links relative to the folder and
// percent-encoded; "columns" lists every count the page sorts by. Throws
// nlohmann::json::exception (or std::invalid_argument, for a size or a
// name's hexadecimal spelling that is none) for a manifest of the wrong shape.
// folder: where the events' files are, to tell when each was written; empty: not told.
nlohmann::json GalleryData(const nlohmann::json& manifest, const std::string& title,
                           const std::filesystem::path& folder = {});

// The template of --display-url: the link of an event in the web display,
// with {folder}, {event}, {run}, {subrun} and {evt} filled by the pages.
// Empty (the default): the pages link no display.
void SetDisplayUrlTemplate(const std::string& displayUrl);
// Why text is no such template (a placeholder of another name, an
// unclosed brace), or empty when it is one.
std::string DisplayUrlProblem(const std::string& text);

// value as JSON that an HTML <script> element holds as it is: no "<", ">",
// "&", U+2028 or U+2029 but as \u escapes, so no text in it ends the
// element; bytes that are no UTF-8 are replaced.
std::string ScriptSafeJson(const nlohmann::json& value);

// The path's bytes as a relative URL: every byte but letters, digits,
// "-._~" and "/" as %XX.
std::string PercentEncodedPath(const std::string& path);

// The whole page of data.
std::string GalleryPage(const nlohmann::json& data);

// The 3D page of one event, viewer.html?event=NAME, with its settings
// (the display link's template, the known detectors' extents); empty when
// this vexil-dump was built without it.
std::string ViewerPage(const std::string& displayUrl);

// Writes folder/index.html from folder/index.json, and viewer.html beside it; false (and error) when
// the manifest cannot be read or the page cannot be written.
bool WriteGallery(const std::filesystem::path& folder, std::string& error);

// vexil-dump --gallery FOLDER; returns the exit status.
int RunGallery(const std::string& folder);

// The page's HTML around its data, as in gallery.html.in.
const std::string& GalleryTemplate();
// The viewer's, as the build made it from viewer.html.in; empty without it.
const std::string& ViewerTemplate();

} // namespace vexildump

#endif
