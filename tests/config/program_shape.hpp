#pragma once
// A front-end folder shaped like the program's finished one: 15 pages, the panel bundle, 9 page
// scripts with CR LF line ends, 19 locale documents and 9 guide images, 55 files in all. Every
// page but the panel has one inline style and two inline scripts; the screenshot editor has three.
#include <string>
#include <vector>

#include "asset_table_builder.hpp"

namespace nimbrel::test {

inline const std::vector<std::string>& shape_pages() {
    static const std::vector<std::string> pages{
        "/index.html",          "/settings.html",           "/user-guide.html",
        "/preview.html",        "/screenshot-overlay.html", "/screenshot-editor.html",
        "/scroll-capture-overlay.html", "/scroll-capture-controls.html", "/recording-overlay.html",
        "/recording-controls.html",     "/capture-frame-overlay.html",   "/keystroke-overlay.html",
        "/video-preview.html",          "/translate-popup.html",         "/translate-hud.html"};
    return pages;
}

inline std::string shape_page(const std::string& key) {
    if (key == "/index.html") {
        return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\" />\n<title>Nimbrel</title>\n"
               "<script type=\"module\" crossorigin src=\"/assets/index-Dt83PbAI.js\"></script>\n"
               "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-CguRzqoC.css\">\n"
               "</head>\n<body>\n<div id=\"root\"></div>\n</body>\n</html>\n";
    }
    std::string page = "<!doctype html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<title>" + key + "</title>\n"
                       "<style>\nbody { margin: 0 }\n</style>\n"
                       "<script>window.__page = " + std::to_string(key.size()) + ";</script>\n"
                       "<script src=\"/log.js\"></script>\n</head>\n<body>\n"
                       "<script>\n  document.title = 'x';\n</script>\n";
    if (key == "/screenshot-editor.html") page += "<script>/* the editor's third */</script>\n";
    page += "</body>\n</html>\n";
    return page;
}

inline std::vector<asset_tool::SourceFile> program_shaped_files() {
    std::vector<asset_tool::SourceFile> files;
    for (const auto& p : shape_pages()) files.push_back({p, shape_page(p)});
    files.push_back({"/assets/index-Dt83PbAI.js", "import './x';\r\nconsole.log('panel');\r\n"});
    files.push_back({"/assets/index-CguRzqoC.css", ".panel { color: red }\n"});
    files.push_back({"/assets/logo-wordmark-DIa9XW82.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n"});
    for (const char* s : {"log", "i18n", "save-utils", "zoom-pan", "editor-shapes", "toolbar-placement", "window-pick",
                          "ocr-layer", "translate-layer"}) {
        files.push_back({std::string("/") + s + ".js", std::string("// ") + s + "\r\nexport const x = 1;\r\n"});
    }
    for (const char* tag : {"en-US", "zh-CN", "zh-TW", "ja-JP", "ko-KR", "es-ES", "pt-BR", "fr-FR", "de-DE", "it-IT",
                            "ru-RU", "ar-EG", "he-IL", "hi-IN", "id-ID", "ms-MY", "nl-NL", "pl-PL", "th-TH"}) {
        files.push_back({std::string("/locales/") + tag + ".json", std::string("{\"tag\":\"") + tag + "\"}"});
    }
    for (const char* img : {"panel-overview", "panel-cards", "search", "preview", "screenshot-editor",
                            "scroll-capture-select", "scroll-capture-result", "recording-controls", "settings"}) {
        std::string png = "\x89PNG\r\n\x1a\n";
        png += img;
        png += std::string(64, '\0');
        files.push_back({std::string("/guide/") + img + ".png", png});
    }
    return files;
}

}  // namespace nimbrel::test
