#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/command_table.hpp"
#include "framework/app.hpp"
#include "framework/invocation.hpp"

namespace nimbrel::app {

// The answer a page would get.
struct PageAnswer {
    bool ok = false;
    nlohmann::json value;
};

// Runs a page command of the window `label` through the program's dispatcher and waits for its
// answer; a command that is unknown or does not answer within ten seconds fails the test.
inline PageAnswer call_page_command(const std::shared_ptr<framework::App>& app, const std::string& name,
                                    nlohmann::json args, const std::string& label) {
    auto promise = std::make_shared<std::promise<PageAnswer>>();
    auto answer = promise->get_future();
    framework::Invocation inv{name, std::move(args), label, app,
                              framework::Reply([promise](bool ok, nlohmann::json v) {
                                  promise->set_value(PageAnswer{ok, std::move(v)});
                              })};
    EXPECT_TRUE(invoke_handler(std::move(inv))) << name;
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << name << " did not answer";
        return {};
    }
    return answer.get();
}

}  // namespace nimbrel::app
