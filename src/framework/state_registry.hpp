#pragma once
#include <map>
#include <memory>
#include <shared_mutex>
#include <typeindex>

namespace nimbrel::framework {

// Managed state: one shared object per type, registered by set-up and looked up by type by
// commands, tasks and listeners. Registering a type twice keeps the first object.
class StateRegistry {
public:
    template <class T>
    bool manage(std::shared_ptr<T> object) {
        std::unique_lock lock(mutex_);
        return objects_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(object)))
            .second;
    }

    template <class T>
    std::shared_ptr<T> try_get() const {
        std::shared_lock lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // The object of type T, made with T's default constructor when none is registered yet.
    // Registering twice keeps the first object, so racing first users share one.
    template <class T>
    std::shared_ptr<T> get_or_make() {
        if (auto object = try_get<T>()) return object;
        manage<T>(std::make_shared<T>());
        return try_get<T>();
    }

    template <class T>
    bool has() const {
        return try_get<T>() != nullptr;
    }

    std::size_t size() const {
        std::shared_lock lock(mutex_);
        return objects_.size();
    }

private:
    mutable std::shared_mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace nimbrel::framework
