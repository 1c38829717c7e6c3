/*
 * Draws uniform numbers in a closed range from any 64-bit generator and keeps one process-wide
 * default source that tests can swap out. The system source seeds a 64-bit Mersenne Twister from
 * the OS random device and takes a lock on each draw. A seeded source takes its seed words from
 * another source and draws without a lock. ScopedDefaultRandomSource swaps the default pointer and
 * restores the one it replaced, so nested scopes must end in reverse order.
 */
#include "TavrikCore/Support/RandomSource.hpp"

#include <limits>
#include <mutex>
#include <random>
#include <vector>

namespace tavrik {

std::uint64_t RandomSource::uniform(std::uint64_t lower, std::uint64_t upper)
{
    if (upper <= lower) {
        return lower;
    }
    const std::uint64_t span = upper - lower;
    // When [lower, upper] covers all 2^64 values, span + 1 would wrap to zero, so a raw draw is
    // already uniform.
    if (span == std::numeric_limits<std::uint64_t>::max()) {
        return nextUInt64();
    }
    // Rejection sampling keeps the draw unbiased.
    const std::uint64_t range = span + 1;
    // limit is the count of values that split evenly into range-sized runs. For example, range 10
    // gives max % 10 = 5, so the top five values are redrawn and each remainder keeps an equal
    // share.
    const std::uint64_t limit
        = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % range;
    std::uint64_t value = nextUInt64();
    while (value >= limit) {
        value = nextUInt64();
    }
    return lower + value % range;
}

struct SystemRandomSource::State {
    // The process-wide source may be drawn from on any thread.
    std::mutex lock;
    std::mt19937_64 engine;
};

SystemRandomSource::SystemRandomSource()
    : state(std::make_unique<State>())
{
    std::random_device device;
    std::seed_seq seed { device(), device(), device(), device(), device(), device(), device(), device() };
    state->engine.seed(seed);
}

SystemRandomSource::~SystemRandomSource() = default;

std::uint64_t SystemRandomSource::nextUInt64()
{
    const std::lock_guard guard(state->lock);
    return state->engine();
}

struct SeededRandomSource::State {
    std::mt19937_64 engine;
};

SeededRandomSource::SeededRandomSource(RandomSource& seeds)
    : state(std::make_unique<State>())
{
    std::vector<std::uint32_t> words;
    // Four 64-bit draws give eight 32-bit words, low half first, the same count the system source
    // takes from its device.
    for (int draw = 0; draw < 4; ++draw) {
        const std::uint64_t value = seeds.nextUInt64();
        words.push_back(static_cast<std::uint32_t>(value));
        words.push_back(static_cast<std::uint32_t>(value >> 32));
    }
    std::seed_seq sequence(words.begin(), words.end());
    state->engine.seed(sequence);
}

SeededRandomSource::~SeededRandomSource() = default;

std::uint64_t SeededRandomSource::nextUInt64()
{
    return state->engine();
}

namespace {
RandomSource*& currentDefault()
{
    // Function-local statics are built on first use, so the default exists whenever anything first
    // asks for it.
    static SystemRandomSource system;
    static RandomSource* current = &system;
    return current;
}
} // namespace

RandomSource& defaultRandomSource()
{
    return *currentDefault();
}

ScopedDefaultRandomSource::ScopedDefaultRandomSource(RandomSource& source)
    : previous(currentDefault())
{
    currentDefault() = &source;
}

ScopedDefaultRandomSource::~ScopedDefaultRandomSource()
{
    currentDefault() = previous;
}

} // namespace tavrik
