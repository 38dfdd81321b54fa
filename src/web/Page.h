#pragma once
// The web page, embedded in the program: nothing is fetched from elsewhere. The script
// polls /api/readings for the lists and /api/history for a sensor's chart, which it draws
// as SVG. Captions are the window's, in Russian.
namespace kelvix::web {

const char* PageHtml();
const char* PageScript();
const char* PageStyle();

}  // namespace kelvix::web
