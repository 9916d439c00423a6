#include "clipboard/html_text.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <array>
#include <cstring>
#include <limits>

namespace nimbrel::clipboard {
namespace {

bool name_is(const xmlNode* node, std::initializer_list<const char*> names) {
    if (node->name == nullptr) return false;
    for (const char* n : names) {
        if (std::strcmp(reinterpret_cast<const char*>(node->name), n) == 0) return true;
    }
    return false;
}

bool is_block(const xmlNode* node) {
    return name_is(node, {"p", "div", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "blockquote",
                          "ul", "ol", "table", "section", "article", "header", "footer", "hr", "dt", "dd"});
}

void collect(const xmlNode* node, std::string& out) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content != nullptr) out += reinterpret_cast<const char*>(node->content);
            continue;
        }
        if (node->type != XML_ELEMENT_NODE) continue;
        if (name_is(node, {"script", "style", "head", "template", "noscript"})) continue;
        if (name_is(node, {"td", "th"})) out += ' ';
        collect(node->children, out);
        if (is_block(node)) out += '\n';
    }
}

// Folds blanks within lines, drops empty lines at the ends and keeps one line break between
// blocks; non-breaking spaces count as blanks.
std::string tidy(const std::string& raw) {
    std::string out;
    bool pending_space = false, pending_break = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        bool nbsp = static_cast<unsigned char>(c) == 0xC2 && i + 1 < raw.size() &&
                    static_cast<unsigned char>(raw[i + 1]) == 0xA0;
        if (c == '\n') {
            pending_break = true;
            pending_space = false;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || nbsp) {
            if (!pending_break) pending_space = true;
            if (nbsp) ++i;
        } else {
            if (!out.empty()) {
                if (pending_break) {
                    out += '\n';
                } else if (pending_space) {
                    out += ' ';
                }
            }
            pending_space = pending_break = false;
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string html_to_plain_text(std::string_view html) {
    if (html.empty() || html.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (doc == nullptr) return {};
    std::string raw;
    collect(xmlDocGetRootElement(doc), raw);
    xmlFreeDoc(doc);
    return tidy(raw);
}

}  // namespace nimbrel::clipboard
