// Cost of a native text lookup on the shipped documents, and of switching the locale.
#include <benchmark/benchmark.h>

#include "i18n/localize.hpp"

namespace {

using nimbrel::i18n::I18nState;
using nimbrel::i18n::LocaleParam;

I18nState& english() {
    static I18nState state([] { return std::nullopt; }, nimbrel::i18n::embedded_documents());
    state.apply_locale("en-US");
    return state;
}

void BM_LocalizeWithParameter(benchmark::State& state) {
    auto& i18n = english();
    for (auto _ : state) {
        benchmark::DoNotOptimize(i18n.localize("winNativeDialog.crashRecovery.body", LocaleParam{"streak", "5"}));
    }
}
BENCHMARK(BM_LocalizeWithParameter);

void BM_LocalizeMissingKey(benchmark::State& state) {
    auto& i18n = english();
    for (auto _ : state) benchmark::DoNotOptimize(i18n.localize("tray.unknown"));
}
BENCHMARK(BM_LocalizeMissingKey);

// A switch parses the chosen document and the en-US fallback.
void BM_SwitchLocale(benchmark::State& state) {
    I18nState i18n([] { return std::nullopt; }, nimbrel::i18n::embedded_documents());
    bool german = false;
    for (auto _ : state) {
        i18n.apply_locale(german ? "de-DE" : "fr-FR");
        german = !german;
    }
}
BENCHMARK(BM_SwitchLocale);

}  // namespace
