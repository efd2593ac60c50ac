// What an offline guess costs an attacker who holds the stored password:
// against the program file's 16-byte PBKDF2 digest (600,000 rounds) and
// against the password file's Argon2id record with the sealed signing key
// (libsodium's moderate costs), measured in the same run on one core. The
// ratio is how many times fewer guesses per second the new record allows;
// Argon2id's 256 MiB per guess also bounds how many run side by side.

#include "remote/ConsolePasswordFile.h"
#include "remote/PasswordArea.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Guesses per second of `guess` over at least `atLeast`, at least `minimum`
// guesses; each guess is a wrong password, as nearly all of an attacker's are.
template <typename Guess>
double guessesPerSecond(Guess guess, Clock::duration atLeast, int minimum) {
    int n = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (n < minimum || elapsed < atLeast) {
        const std::string candidate = "guess-" + std::to_string(n);
        if (guess(candidate))
            throw std::runtime_error("a wrong guess matched");
        ++n;
        elapsed = Clock::now() - start;
    }
    return n / std::chrono::duration<double>(elapsed).count();
}

void BM_OfflineGuesses(benchmark::State& state) {
    const auto digest = obrix::makePasswordDigest("Correct horse");
    std::array<std::uint8_t, obrix::kSigningSeedSize> seed{};
    seed.fill(0x42);
    const auto sealed = obrix::sealConsoleKey(obrix::SigningKey::fromSeed(seed), "Correct horse");
    if (!digest || !sealed) {
        state.SkipWithError("cannot make the stored records");
        return;
    }
    double pbkdf2 = 0, argon2 = 0;
    for (auto _ : state) {
        pbkdf2 =
            guessesPerSecond([&](const std::string& p) { return obrix::digestMatches(*digest, p); },
                             std::chrono::seconds(2), 5);
        argon2 = guessesPerSecond(
            [&](const std::string& p) {
                return obrix::unsealConsoleKey(*sealed, p).status !=
                       obrix::ConsoleKeyUnseal::Status::WrongPassword;
            },
            std::chrono::seconds(2), 3);
    }
    state.counters["pbkdf2_guesses_per_s"] = pbkdf2;
    state.counters["argon2id_guesses_per_s"] = argon2;
    state.counters["pbkdf2_to_argon2id_ratio"] = pbkdf2 / argon2;
    state.counters["argon2id_MiB_per_guess"] = double(sealed->cost.memoryBytes >> 20);
}
BENCHMARK(BM_OfflineGuesses)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same on four cores at once, as an attacker runs guesses side by side
// (four: what a shared build machine lends a benchmark): the sum of the
// guesses per second, where the memory Argon2id needs is shared too.
template <typename Guess>
double guessesPerSecondOn(int cores, Guess guess, Clock::duration atLeast, int minimum) {
    std::vector<double> rates(static_cast<std::size_t>(cores));
    std::vector<std::thread> workers;
    for (int i = 0; i < cores; ++i)
        workers.emplace_back([&, i] {
            rates[static_cast<std::size_t>(i)] = guessesPerSecond(guess, atLeast, minimum);
        });
    for (auto& w : workers)
        w.join();
    double sum = 0;
    for (double r : rates)
        sum += r;
    return sum;
}

void BM_OfflineGuessesOnFourCores(benchmark::State& state) {
    constexpr int kCores = 4;
    const auto digest = obrix::makePasswordDigest("Correct horse");
    std::array<std::uint8_t, obrix::kSigningSeedSize> seed{};
    seed.fill(0x42);
    const auto sealed = obrix::sealConsoleKey(obrix::SigningKey::fromSeed(seed), "Correct horse");
    if (!digest || !sealed) {
        state.SkipWithError("cannot make the stored records");
        return;
    }
    double pbkdf2 = 0, argon2 = 0;
    for (auto _ : state) {
        pbkdf2 = guessesPerSecondOn(
            kCores, [&](const std::string& p) { return obrix::digestMatches(*digest, p); },
            std::chrono::seconds(2), 5);
        argon2 = guessesPerSecondOn(
            kCores,
            [&](const std::string& p) {
                return obrix::unsealConsoleKey(*sealed, p).status !=
                       obrix::ConsoleKeyUnseal::Status::WrongPassword;
            },
            std::chrono::seconds(2), 3);
    }
    state.counters["pbkdf2_guesses_per_s"] = pbkdf2;
    state.counters["argon2id_guesses_per_s"] = argon2;
    state.counters["pbkdf2_to_argon2id_ratio"] = pbkdf2 / argon2;
}
BENCHMARK(BM_OfflineGuessesOnFourCores)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
