/*
 * Holds what the commands share while one command line is handled. Parsing only stores the chosen
 * subcommand's work in action, to be run later by whoever holds the Context. The settings store is
 * created on first request, and the argument helpers turn bad text into UsageError.
 */
#include "CliContext.h"

#include "frontend/QtSettingsStore.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <charconv>
#include <cstdio>

namespace obrix::cli {

Context::Context() = default;
Context::~Context() = default;

SettingsStore& Context::settings() {
    if (!m_settings)
        m_settings = std::make_unique<QtSettingsStore>();
    return *m_settings;
}

void Context::flushSettings() {
    // With no store opened yet the cast yields null, so a run that never asked for settings writes
    // none.
    if (auto* qt = dynamic_cast<QtSettingsStore*>(m_settings.get()))
        qt->sync();
}

void Context::onRun(CLI::App* app, std::function<void()> run) {
    app->callback([this, run = std::move(run)] { action = run; });
}

std::vector<std::pair<std::string, std::string>> parseAssignments(
    const std::vector<std::string>& args) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : args) {
        const auto eq = a.find('=');
        // "A=" gives an empty value and "A=b=c" gives A and "b=c", but "=b" has no field name and
        // is refused.
        if (eq == std::string::npos || eq == 0)
            throw UsageError(fmt::format("expected FIELD=VALUE, got '{}'", a));
        out.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    return out;
}

long long parseInteger(std::string_view text, std::string_view what, long long min,
                       long long max) {
    long long v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    // The end check refuses "12x". from_chars also takes no leading blank or plus sign, and a
    // number too large for long long is reported here, not as out of range.
    if (text.empty() || ec != std::errc() || p != end)
        throw UsageError(fmt::format("{}: '{}' is not a whole number", what, text));
    if (v < min || v > max)
        throw UsageError(fmt::format("{}: {} is outside {}..{}", what, v, min, max));
    return v;
}

void printLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

} // namespace obrix::cli
