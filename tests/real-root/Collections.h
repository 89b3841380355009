// What rootcint reads for the collection dictionary: the standard vector only.
#include <vector>
