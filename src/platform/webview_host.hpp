#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/window_spec.hpp"
#include "framework/window.hpp"

namespace nimbrel::framework {
class App;
}

namespace nimbrel::platform {

// Identifies one web view for as long as the process runs; never reused.
using ViewId = std::uint64_t;

// One call of a page (platform/page_call.hpp).
struct PageCall;

// The answer to one request of the application or the asset scheme.
struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::uint8_t> body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body is this part of a file, read while it is sent (body stays empty): local
    // files may be far larger than memory.
    struct FilePart {
        std::string path;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    std::optional<FilePart> file;
};

// Where the host hands page calls and page life-cycle news. Called on the main thread.
class PageChannel {
public:
    virtual ~PageChannel() = default;
    virtual void page_call(PageCall&& call) = 0;
    // The view started a new document: whatever the old page registered is gone.
    virtual void page_reset(ViewId view) = 0;
    // The view is destroyed.
    virtual void view_gone(ViewId view) = 0;
};

// What the schemes serve. Both are called on the main thread.
struct PageContent {
    // app://localhost/<path>: the program's pages; path without its query, with its leading "/".
    std::function<SchemeResponse(std::string_view path)> serve_page;
    // asset://localhost/<percent-encoded absolute path>: local files; path as in the address.
    std::function<SchemeResponse(std::string_view path, std::optional<std::string_view> range)> serve_local_file;
};

// The browser profile's folders; nothing of the engine writes anywhere else.
struct EngineFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};

// A window or the engine could not be created; what() is the cause.
class WebviewError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The windows and their web views. Windows can exist before the engine does: the declared
// windows are created before set-up, while the engine (browser profile, web processes, views)
// starts only when set-up asks for it.
class WebviewHost {
public:
    virtual ~WebviewHost() = default;

    // Connects the host to the application (window registry, events) before anything else.
    virtual void attach(std::weak_ptr<framework::App> app, std::shared_ptr<PageChannel> channel,
                        PageContent content) = 0;

    // Creates the windows hidden, in order, and adds them to the window registry. Throws
    // WebviewError when one cannot be created. Main thread.
    virtual void create_declared_windows(std::span<const framework::WindowSpec> specs) = 0;

    // Creates the browser profile, the web context and the views of every window, and loads
    // their pages. Throws WebviewError when the profile cannot be set up. Main thread.
    virtual void start_engine(const EngineFolders& folders) = 0;
    virtual bool engine_started() const = 0;

    // Builds a window at run time and adds it to the registry (its view at once when the engine
    // runs). Any thread; throws WebviewError with the reason when it cannot be built.
    virtual std::shared_ptr<framework::Window> build_window(const framework::WindowSpec& spec) = 0;

    // Runs a script in one view's current page, results ignored. Any thread; the scripts of
    // one caller run in the order given.
    virtual void run_script(ViewId view, std::string script) = 0;

    // Hands back what no window needs any more: the engine's cache of loaded resources (decoded
    // pictures of pages that closed or let them go) and the heap's free pages. For a little
    // while after a window with large pictures has hidden or closed. Any thread.
    virtual void release_memory() {}
};

}  // namespace nimbrel::platform
