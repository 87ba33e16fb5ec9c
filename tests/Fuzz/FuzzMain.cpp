// The mutation loop that drives an entry point where libFuzzer is not used: every seed as it
// is, then deterministic mutations of the seeds, a fixed number of them (the test suite) or
// for a given time (longer runs). An input that crashes, trips a sanitizer, fails a check,
// hangs or grows the process past a memory limit is written to a file that, given back as an
// argument, replays it.
//
//   fuzz_<reader> [--seeds DIR] [--dict FILE] [--mutations N] [--seconds S] [--seed N]
//                 [--max-len BYTES] [--timeout S] [--rss-limit-mb MB] [--crash-dir DIR] [FILE...]

#include "FuzzTarget.h"
#include "Mutator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#pragma weak LLVMFuzzerInitialize
// Weak, so its address is null when no sanitizer runtime is linked in; main tests it before the
// call.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zelk::fuzz::Mutator;

// With the defaults only the seeds run, since both mutations and seconds are 0. A positive seconds
// makes the run timed, and then mutations = 0 means no limit on their number.
struct Options {
    fs::path seeds;
    fs::path dictionary;
    std::uint64_t mutations = 0;
    double seconds = 0;
    std::uint64_t seed = 1;
    // Passed to the mutator as its length limit; seeds and replayed files run at their full
    // length.
    std::size_t maxLength = 64 * 1024;
    double timeout = 20;
    std::uint64_t rssLimitMb = 2048;
    fs::path crashDir = ".";
    std::vector<fs::path> replay;
};

// The input running now, kept for the failure report.
std::mutex g_inputMutex;
std::string g_input;
std::string g_inputName;
std::string g_program = "fuzz";
fs::path g_crashDir;
// Start of the running input on the steady clock; 0 means that none is running, and the watchdog
// then skips its timeout test.
std::atomic<std::int64_t> g_startedNs{0};
std::atomic<bool> g_dumped{false};

// Reached from a failed expect(), the sanitizer's death callback and the watchdog, so more than
// one may call it for the same failure; the flag lets only the first write. It takes g_inputMutex,
// which runOne must have released before it enters the target, or a failure inside the target
// would deadlock here.
void keepInput()
{
    if (g_dumped.exchange(true))
        return;
    std::lock_guard lock(g_inputMutex);
    // The name is the same for each failure of a program, so a new one replaces the file left in
    // that directory by an earlier run.
    const fs::path path = g_crashDir / (g_program + "-failure");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(g_input.data(), static_cast<std::streamsize>(g_input.size()));
    out.close();
    std::fprintf(stderr, "fuzz: failing input (%s, %zu bytes) kept at %s; replay with: %s %s\n", g_inputName.c_str(),
                 g_input.size(), path.c_str(), g_program.c_str(), path.c_str());
}

// The second field of statm is the resident size in pages: 524288 pages of 4096 bytes give 2048
// MiB. If the file cannot be read the result is 0, which does not exceed the limit.
std::uint64_t residentMb()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// Watches the running input from a thread of its own: one that runs longer than the timeout
// is a hang, a process that grows past the limit is unbounded memory.
class Watchdog {
public:
    Watchdog(double timeout, std::uint64_t rssLimitMb)
        : m_timeoutNs(static_cast<std::int64_t>(timeout * 1e9))
        , m_rssLimitMb(rssLimitMb)
        , m_thread([this] { run(); })
    {
    }
    ~Watchdog()
    {
        {
            // The flag changes under the mutex, so the thread cannot miss the wake-up between
            // testing it and going to sleep.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        // wait_for returns the predicate's value: false after 500 ms without a stop, which runs
        // the checks, and true once the destructor asks for the end. A hang is therefore noticed
        // up to about half a second after its timeout.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_stop; })) {
            const std::int64_t started = g_startedNs.load();
            const std::int64_t now = Clock::now().time_since_epoch().count();
            if (started != 0 && now - started > m_timeoutNs) {
                std::fprintf(stderr, "fuzz: an input has run for more than %.0f s: a hang\n", m_timeoutNs / 1e9);
                keepInput();
                std::abort();
            }
            // Memory is measured for the whole process, also between inputs. The input kept is the
            // latest one set, though earlier ones may have added to the growth.
            const std::uint64_t rss = residentMb();
            if (rss > m_rssLimitMb) {
                std::fprintf(stderr, "fuzz: the process holds %llu MiB, more than %llu MiB\n",
                             static_cast<unsigned long long>(rss), static_cast<unsigned long long>(m_rssLimitMb));
                keepInput();
                std::abort();
            }
        }
    }

    std::int64_t m_timeoutNs;
    std::uint64_t m_rssLimitMb;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    // Declared last because members are built in this order: run() starts at once and uses the
    // mutex, the condition variable and the stop flag.
    std::thread m_thread;
};

// The input and its name are stored before the clock starts and before the target runs, so a
// report names the input that is running. The lock covers only the copy.
void runOne(const std::string& input, std::string name)
{
    {
        std::lock_guard lock(g_inputMutex);
        g_input = input;
        g_inputName = std::move(name);
    }
    g_startedNs.store(Clock::now().time_since_epoch().count());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    g_startedNs.store(0);
}

bool readFile(const fs::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    out = bytes.str();
    return true;
}

// Exits with status 2, which tells a bad command line or an unreadable file from a failing input,
// which aborts. main uses it for file errors too.
[[noreturn]] void usage(const char* problem)
{
    std::fprintf(stderr,
                 "%s: %s\nusage: %s [--seeds DIR] [--dict FILE] [--mutations N] [--seconds S] [--seed N] "
                 "[--max-len BYTES] [--timeout S] [--rss-limit-mb MB] [--crash-dir DIR] [FILE...]\n",
                 g_program.c_str(), problem, g_program.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves the loop's own index forward, so the value is not read again as an option or a
        // file to replay.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value after " + arg).c_str());
            return argv[++i];
        };
        const auto number = [&]() -> std::uint64_t {
            const std::string text = value();
            char* end = nullptr;
            const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
            // The whole text must be digits to the end: "10x" stops at the x and "1.5" at the
            // point, and both are refused. Empty text needs its own test, because there the end
            // pointer already stands at the terminator.
            if (text.empty() || *end != '\0')
                usage(("not a number: " + text).c_str());
            return n;
        };
        if (arg == "--seeds")
            options.seeds = value();
        else if (arg == "--dict")
            options.dictionary = value();
        else if (arg == "--mutations")
            options.mutations = number();
        else if (arg == "--seconds")
            options.seconds = static_cast<double>(number());
        else if (arg == "--seed")
            options.seed = number();
        else if (arg == "--max-len")
            options.maxLength = number();
        else if (arg == "--timeout")
            options.timeout = static_cast<double>(number());
        else if (arg == "--rss-limit-mb")
            options.rssLimitMb = number();
        else if (arg == "--crash-dir")
            options.crashDir = value();
        else if (arg.starts_with("--"))
            usage(("unknown option " + arg).c_str());
        else
            options.replay.emplace_back(arg);
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before parse(), whose usage() prints the name. The crash directory follows before the
    // hooks are installed, since keepInput builds its path from both.
    g_program = fs::path(argv[0]).filename().string();
    const Options options = parse(argc, argv);
    g_crashDir = options.crashDir;

    zelk::fuzz::setFailureHook(keepInput);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(keepInput);
    // Null when the target defines no initializer. The hooks are already in place, so a check that
    // fails during the set-up is reported too.
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    Watchdog watchdog(options.timeout, options.rssLimitMb);

    // Replay runs just the named files, in the order given, and leaves seeds, dictionary and
    // mutations aside.
    if (!options.replay.empty()) {
        for (const fs::path& path : options.replay) {
            std::string input;
            if (!readFile(path, input))
                usage(("cannot read " + path.string()).c_str());
            runOne(input, path.string());
        }
        std::printf("%s: %zu inputs replayed, no failure\n", g_program.c_str(), options.replay.size());
        return 0;
    }

    std::vector<std::string> seeds;
    std::vector<fs::path> seedPaths;
    if (!options.seeds.empty()) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(options.seeds, error)) {
            if (entry.is_regular_file())
                seedPaths.push_back(entry.path());
        }
        // A directory that cannot be opened gives an end iterator, so the loop does nothing and
        // the error is seen only here.
        if (error)
            usage(("cannot list " + options.seeds.string()).c_str());
        // Directory order is unspecified. Sorting gives the mutator the same seed list each time,
        // which a repeatable run for a given --seed depends on.
        std::sort(seedPaths.begin(), seedPaths.end());
    }
    for (const fs::path& path : seedPaths) {
        std::string input;
        if (!readFile(path, input))
            usage(("cannot read " + path.string()).c_str());
        seeds.push_back(std::move(input));
    }
    // Gives the mutator at least one seed to start from. seedPaths stays empty then, which is why
    // the loop below names this one "empty input".
    if (seeds.empty())
        seeds.emplace_back();

    std::vector<std::string> tokens;
    if (!options.dictionary.empty()) {
        std::string text;
        if (!readFile(options.dictionary, text))
            usage(("cannot read " + options.dictionary.string()).c_str());
        std::optional<std::vector<std::string>> parsed = zelk::fuzz::parseDictionary(text);
        if (!parsed)
            usage(("malformed dictionary " + options.dictionary.string()).c_str());
        tokens = std::move(*parsed);
    }

    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < seeds.size(); ++i)
        runOne(seeds[i], i < seedPaths.size() ? seedPaths[i].string() : std::string("empty input"));

    Mutator mutator(options.seed, std::move(tokens));
    const bool timed = options.seconds > 0;
    // Counted from before the seeds ran: if they take 12 s of --seconds 10, no mutation follows.
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    std::uint64_t done = 0;
    // A timed run ends at the deadline or at the mutation count, whichever comes first; an untimed
    // one goes by the count alone.
    while (timed ? (options.mutations == 0 || done < options.mutations) && Clock::now() < deadline
                 : done < options.mutations) {
        const std::string input = mutator.next(seeds, options.maxLength);
        runOne(input, "mutation " + std::to_string(done) + " of seed " + std::to_string(options.seed));
        ++done;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: %zu seeds and %llu mutations (seed %llu) run in %.1f s, no failure\n", g_program.c_str(),
                seeds.size(), static_cast<unsigned long long>(done), static_cast<unsigned long long>(options.seed),
                elapsed);
    return 0;
}
