#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "net/http_client.hpp"
#include "support/service_double.hpp"

namespace nimbrel::testing {

// The double's sync store: per account the blob, devices and clips as the service keeps them.
inline nlohmann::json sync_store(const ServiceDouble& service) {
    net::Request r;
    r.url = service.base() + "/__double/sync_store";
    r.policy.max_body_bytes = 0;  // the double's own record: as long as the test made it
    auto o = net::send(r);
    if (!o.ok()) throw std::runtime_error("sync store: " + o.error);
    return nlohmann::json::parse(o.response->body);
}

// Every sync reply of the double waits this long first.
inline void set_sync_delay(const ServiceDouble& service, int delay_ms) {
    net::Request r;
    r.method = "POST";
    r.url = service.base() + "/__double/sync_config";
    r.body = nlohmann::json{{"delay_ms", delay_ms}}.dump();
    auto o = net::send(r);
    if (!o.ok() || o.response->status != 200) throw std::runtime_error("sync config failed");
}

}  // namespace nimbrel::testing
