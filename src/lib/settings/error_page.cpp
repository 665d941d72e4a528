// The settings error page; see error_page.h.
#include "settings/error_page.h"

namespace trellik::settings {

namespace {

std::string escape_html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string settings_error_page(const SettingsError& error) {
    std::string where = escape_html(error.path);
    std::string line = error.line > 0 ? "line " + std::to_string(error.line) : "the file as a whole";
    std::string what = escape_html(error.message);
    return R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Trellik</title>
<style>
  body { margin: 0; font-family: system-ui, sans-serif; background: #f1f5f9; color: #0f172a; }
  header { background: #0f172a; color: #fff; padding: 14px 24px; font-weight: 700; font-size: 18px; }
  main { max-width: 960px; margin: 32px auto; padding: 0 16px; }
  section { background: #fff; border: 1px solid #cbd5e1; border-radius: 12px; padding: 20px 24px; }
  h1 { font-size: 20px; margin: 0 0 12px; color: #991b1b; }
  dl { display: grid; grid-template-columns: max-content 1fr; gap: 6px 16px; margin: 12px 0; }
  dt { font-weight: 600; }
  dd { margin: 0; overflow-wrap: anywhere; }
  code { font-family: ui-monospace, monospace; }
  @media (prefers-color-scheme: dark) {
    body { background: #0b1322; color: #edf2fa; }
    section { background: #182235; border-color: #41516a; }
    h1 { color: #fca5a5; }
  }
</style>
</head>
<body>
<header>Trellik</header>
<main>
<section role="alert">
<h1>Trellik is not connected: its settings file has an error</h1>
<dl>
<dt>File</dt><dd><code id="settings-file">)" +
           where + R"(</code></dd>
<dt>Where</dt><dd id="settings-line">)" +
           line + R"(</dd>
<dt>Problem</dt><dd id="settings-problem">)" +
           what + R"(</dd>
</dl>
<p>Trellik connects to no server until this is corrected. Correct the file (or ask whoever
looks after this computer), then close Trellik and open it again.</p>
<p>The setting <code>backend</code> takes the server's address as <code>https://host</code> or
<code>https://host:port</code>, with nothing after it; plain <code>http://</code> is only for a server on
this computer. <code>ca-file</code> takes the full path of a certificate authority file.</p>
</section>
</main>
</body>
</html>
)";
}

}  // namespace trellik::settings
