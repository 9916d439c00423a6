#include "framework/named_thread.hpp"

#include <pthread.h>

#include <memory>
#include <mutex>
#include <vector>

#include "framework/panic.hpp"

namespace nimbrel::framework {
namespace {

std::mutex& hooks_mutex() {
    static std::mutex m;
    return m;
}
std::vector<ThreadStartHook>& hooks() {
    static std::vector<ThreadStartHook> v;
    return v;
}

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* thread_entry(void* raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    set_current_thread_name(start->name);
    run_thread_start_hooks();
    start->body();
    return nullptr;
}

pthread_t create(const std::string& name, std::function<void()> body, std::size_t stack_size, bool detached) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_size > 0) pthread_attr_setstacksize(&attr, stack_size);
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* start = new ThreadStart{name, std::move(body)};
    pthread_t tid{};
    int rc = pthread_create(&tid, &attr, thread_entry, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        throw std::system_error(rc, std::generic_category(), "pthread_create");
    }
    return tid;
}

}  // namespace

void add_thread_start_hook(ThreadStartHook hook) {
    std::lock_guard g(hooks_mutex());
    hooks().push_back(hook);
}

void run_thread_start_hooks() {
    std::vector<ThreadStartHook> copy;
    {
        std::lock_guard g(hooks_mutex());
        copy = hooks();
    }
    for (auto h : copy) h();
}

void spawn_named_thread(const std::string& name, std::function<void()> body) {
    try {
        create(name, std::move(body), 0, true);
    } catch (const std::system_error& e) {
        panic("spawn " + name + ": " + e.code().message());
    }
}

std::thread start_thread(const std::string& name, std::function<void()> body) {
    return std::thread([name, body = std::move(body)] {
        set_current_thread_name(name);
        run_thread_start_hooks();
        body();
    });
}

void run_joined(const std::string& name, std::size_t stack_size, std::function<void()> body) {
    pthread_t tid = create(name, std::move(body), stack_size, false);
    pthread_join(tid, nullptr);
}

}  // namespace nimbrel::framework
