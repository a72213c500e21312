// Tags that image libraries write into a page's own directory and libtiff
// does not know: GeoTIFF's, GDAL's and ImageJ's. libtiff warns about each
// unknown tag once per page every time a page is read, which buried real
// messages under dozens of lines per GeoTIFF.
#pragma once

// Installs libtiff's tag extender that makes these tags known to every
// reader of the process. Called once from main, before any file is opened
// and before any thread starts: the extender is process-wide libtiff state.
void RegisterKnownTags();
