// The view's default style sheet: how elements look before a page's own styles.
#include "explorer/html/html_page.h"

namespace plat::html {

// A namespace-scope const has internal linkage by default. This declaration gives kHtmlMasterCss
// external linkage, so the matching extern declaration in html_page.cpp reaches this definition.
extern const char* const kHtmlMasterCss;
// A raw string literal, so quoted font names need no escaping. Page's constructor loads it as
// litehtml's master stylesheet, beneath every page's own styles. ButtonFace in the input rule is a
// system colour name; Page::resolve_color turns it into the current system colour. Only a:link is
// given link colour and the pointer cursor.
const char* const kHtmlMasterCss = R"css(
html { display: block; }
head, script, style, title, meta, link, object, param, noscript { display: none; }
body { display: block; margin: 15px 10px; background-color: #ffffff; color: #000000; }
div, p, h1, h2, h3, h4, h5, h6, ul, ol, dl, dt, dd, blockquote, pre, address, center, form, hr, table { display: block; }
p, ul, ol, dl, blockquote, pre { margin-top: 1em; margin-bottom: 1em; }
h1 { font-size: 2em; margin: 0.67em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: 0.83em 0; font-weight: bold; }
h3 { font-size: 1.17em; margin: 1em 0; font-weight: bold; }
h4 { margin: 1.33em 0; font-weight: bold; }
h5 { font-size: 0.83em; margin: 1.67em 0; font-weight: bold; }
h6 { font-size: 0.67em; margin: 2.33em 0; font-weight: bold; }
b, strong, th { font-weight: bold; }
i, em, cite, var, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
pre, code, tt, kbd, samp { font-family: "Courier New", monospace; }
pre { white-space: pre; }
center { text-align: center; }
a:link { color: #0000ff; text-decoration: underline; cursor: pointer; }
small { font-size: 0.83em; }
big { font-size: 1.17em; }
sub { vertical-align: sub; font-size: 0.83em; }
sup { vertical-align: super; font-size: 0.83em; }
ul, ol { padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul { list-style-type: circle; }
li { display: list-item; }
dd { margin-left: 40px; }
hr { border: 1px inset #808080; margin: 0.5em 0; height: 0; }
br { display: block; }
img { display: inline-block; }
table { display: table; border-spacing: 2px; border-collapse: separate; }
thead { display: table-header-group; }
tbody { display: table-row-group; }
tfoot { display: table-footer-group; }
tr { display: table-row; vertical-align: middle; }
td, th { display: table-cell; padding: 1px; vertical-align: inherit; }
th { text-align: center; }
caption { display: table-caption; text-align: center; }
input { display: inline-block; font-family: "MS Sans Serif"; font-size: 8pt; color: #000000;
        background-color: ButtonFace; border: 2px outset ButtonFace; padding: 1px 6px; white-space: nowrap;
        background-repeat: no-repeat; background-position: 2px center; }
)css";

}  // namespace plat::html
