#include "translate/translate_state.hpp"

namespace nimbrel::translate {

TranslateState& translate_state(framework::App& app) { return *app.state().get_or_make<TranslateState>(); }

std::optional<InFlightGuard> hold_in_flight(framework::App& app) {
    auto state = app.state().get_or_make<TranslateState>();
    auto token = state->in_flight.try_acquire(monotonic_ms());
    if (!token) return std::nullopt;
    // The guard keeps the state alive: a flow may still hold it while the App goes away.
    return InFlightGuard(std::shared_ptr<InFlight>(state, &state->in_flight), *token);
}

}  // namespace nimbrel::translate
