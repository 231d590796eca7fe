/*
 * Builds the inputs of the validator tests: a specification derived from a list of paths, and page
 * markup that meets the usual page rules. Tests put the pages in a site and adjust the
 * specification's flags before validating.
 */
#include "workspace_validator_fixture.h"

#include "core/requirements/requested_work_compiler.h"

namespace zelo::requirements::test {

RequestSpec spec_for(const QStringList& required) {
  RequestSpec spec;
  spec.required_files = required;
  for (const QString& path : required) {
    // Uses the compiler's own page test, so header.php is left out here just as in a compiled
    // request.
    if (RequestSpecCompiler::_is_likely_page_file(path)) spec.required_html_files.append(path);
    if (path.toLower().endsWith(".css")) spec.shared_css_files.append(path);
    if (path.toLower().endsWith(".js")) spec.shared_js_files.append(path);
  }
  return spec;
}

QString page(const QString& title, const QStringList& nav_links, const QString& active, const QString& head_extra) {
  QString nav = "<nav>";
  for (const QString& link : nav_links) {
    nav += link == active ? QString("<a class=\"active\" href=\"%1\">x</a>").arg(link)
                          : QString("<a href=\"%1\">x</a>").arg(link);
  }
  nav += "</nav>";
  // The three-argument arg() substitutes in one pass, so a "%2" inside a title stays literal.
  return QString(
             "<!DOCTYPE html><html><head><title>%1</title>"
             "<meta name=\"description\" content=\"d\"><meta name=\"viewport\" content=\"width=device-width\">%2"
             "</head><body><header>%3</header><main><h1>%1</h1></main><footer>f</footer></body></html>")
      .arg(title, head_extra, nav);
}

}  // namespace zelo::requirements::test
