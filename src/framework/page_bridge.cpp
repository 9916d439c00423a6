#include "framework/page_bridge.hpp"

#include <utility>
#include <vector>

#include "base/identity.hpp"
#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "framework/dispatcher.hpp"
#include "framework/page_bridge_script.hpp"
#include "platform/page_call.hpp"

namespace nimbrel::framework {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

std::string operation_not_available_text(std::string_view operation) {
    return "Command " + std::string(operation) + " not available";
}

std::string page_emit_refused_text(std::string_view operation) {
    return "Command " + std::string(operation) + " refused: pages cannot emit events";
}

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

PageBridge::PageBridge(std::weak_ptr<App> app, BridgeServices services, ScriptRunner run_script)
    : app_(std::move(app)), services_(std::move(services)), run_script_(std::move(run_script)) {}

void PageBridge::page_call(platform::PageCall&& call) {
    if (call.command.starts_with(kPluginPrefix)) {
        // The grant is checked on the label the host derived from the request, before anything.
        bool allowed = services_.grant_allows && services_.grant_allows(call.command, call.window_label);
        if (!allowed) {
            std::string text = services_.not_allowed_text ? services_.not_allowed_text(call.command)
                                                          : "Command " + call.command + " not allowed by ACL";
            call.reply.reject(text);
            return;
        }
        framework_operation(call);
        return;
    }

    Reply reply = call.reply;
    std::string name = call.command;
    Invocation invocation{std::move(call.command), std::move(call.args), std::move(call.window_label), app_.lock(),
                          call.reply};
    bool started = services_.invoke && services_.invoke(std::move(invocation));
    if (!started) reply.reject(command_not_found_text(name));
}

void PageBridge::framework_operation(platform::PageCall& call) {
    const std::string& name = call.command;
    // Arguments are read the way page commands read theirs, so the rejection texts match.
    Invocation view{name, call.args, call.window_label, app_.lock(), call.reply};
    CommandContext ctx(view);
    try {
        if (name == "plugin:event|listen") {
            auto event = ctx.arg<std::string>("event");
            auto handler = ctx.arg<std::uint64_t>("handler");
            if (!valid_event_name(event)) {
                throw CommandError("invalid event name `" + event +
                                   "`: only letters, digits and the characters - / : _ are allowed");
            }
            {
                std::lock_guard g(mutex_);
                auto& entry = listeners_[call.view];
                entry.label = call.window_label;
                entry.handlers.emplace(event, handler);
            }
            call.reply.resolve(handler);
        } else if (name == "plugin:event|unlisten") {
            auto event = ctx.arg<std::string>("event");
            auto id = ctx.arg<std::uint64_t>("eventId");
            std::lock_guard g(mutex_);
            auto it = listeners_.find(call.view);
            if (it != listeners_.end()) {
                auto range = it->second.handlers.equal_range(event);
                for (auto h = range.first; h != range.second; ++h) {
                    if (h->second == id) {
                        it->second.handlers.erase(h);
                        break;
                    }
                }
            }
            call.reply.resolve(nullptr);
        } else if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
            // Native listeners act on events such as deep links and panel shows; a page must not
            // be able to fake them, nor to reach other windows' pages.
            call.reply.reject(page_emit_refused_text(name));
        } else if (name == "plugin:app|version") {
            call.reply.resolve(base::kVersion);
        } else if (name == "plugin:app|name") {
            call.reply.resolve(base::kProductName);
        } else if (name == "plugin:app|identifier") {
            call.reply.resolve(base::kIdentifier);
        } else if (name == "plugin:deep-link|get_current" && services_.deep_link_current) {
            call.reply.resolve(services_.deep_link_current());
        } else if (name.starts_with("plugin:autostart|") && services_.autostart) {
            call.reply.resolve(services_.autostart(std::string_view(name).substr(17)));
        } else {
            call.reply.reject(operation_not_available_text(name));
        }
    } catch (const ArgError& e) {
        call.reply.reject(e.what());
    } catch (const CommandError& e) {
        call.reply.reject(e.what());
    } catch (const std::exception& e) {
        call.reply.reject(std::string(e.what()));
    }
}

void PageBridge::page_reset(platform::ViewId view) {
    std::lock_guard g(mutex_);
    listeners_.erase(view);
}

void PageBridge::view_gone(platform::ViewId view) { page_reset(view); }

std::size_t PageBridge::listener_count(platform::ViewId view) const {
    std::lock_guard g(mutex_);
    auto it = listeners_.find(view);
    return it == listeners_.end() ? 0 : it->second.handlers.size();
}

void PageBridge::deliver(const std::string& target, const std::string& event, const EventPayload& payload) {
    std::vector<platform::ViewId> views;
    {
        std::lock_guard g(mutex_);
        for (const auto& [view, entry] : listeners_) {
            if (!target.empty() && entry.label != target) continue;
            if (entry.handlers.count(event) == 0) continue;
            views.push_back(view);
        }
    }
    if (views.empty() || !run_script_) return;
    std::string script = event_delivery_script(event, payload);
    for (auto view : views) run_script_(view, script);
}

}  // namespace nimbrel::framework
