// side_by_side: times whole commands run in turn, one run of each per round,
// so that a machine whose speed drifts (other work, a virtual machine's
// neighbours) slows every command alike instead of whichever batch ran at
// the wrong moment. Prints the median, the tenth percentile and the mean of
// each command's wall-clock time, from fork to exit, output thrown away.
// Each round runs the commands in a new order (shuffled with a fixed seed):
// a run leaves the processor's caches as its command used them, so a
// command that always followed the same one would be timed with its
// neighbour's traces rather than on an equal footing.
//
// Usage: side_by_side [-n ROUNDS] [-w WARMUP] COMMAND... -- COMMAND... [-- ...]
//        (each COMMAND is a program and its arguments, no shell, optionally
//        after NAME=VALUE words that set its environment, as env(1) takes them)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Command = std::vector<char*>;  // argv, ending in nullptr

int usage() {
    std::fprintf(stderr, "usage: side_by_side [-n ROUNDS] [-w WARMUP] COMMAND... -- COMMAND... [-- ...]\n");
    return 2;
}

// Wall-clock milliseconds of one run; negative when the command could not
// run or did not exit with 0.
double run_once(const Command& command, int devnull) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        size_t first = 0;
        while (command[first] && std::strchr(command[first], '=') && command[first][0] != '/')
            putenv(command[first++]);
        if (command[first]) execvp(command[first], command.data() + first);
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

std::string text_of(const Command& command) {
    std::string text;
    for (char* word : command)
        if (word) text += (text.empty() ? "" : " ") + std::string(word);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 1000, warmup = 20;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] != '-'; i += 2) {
        if (std::strcmp(argv[i], "-n") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "-w") == 0) warmup = std::atoi(argv[i + 1]);
        else return usage();
    }
    std::vector<Command> commands(1);
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) commands.emplace_back();
        else commands.back().push_back(argv[i]);
    }
    if (rounds < 1 || warmup < 0) return usage();
    for (Command& command : commands) {
        if (command.empty()) return usage();
        command.push_back(nullptr);
    }

    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::vector<double>> times(commands.size());
    std::vector<size_t> order(commands.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::mt19937 shuffler(20261215);
    for (int round = -warmup; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (size_t c : order) {
            const double ms = run_once(commands[c], devnull);
            if (ms < 0) {
                std::fprintf(stderr, "side_by_side: \"%s\" failed\n", text_of(commands[c]).c_str());
                return 1;
            }
            if (round >= 0) times[c].push_back(ms);
        }
    }
    for (size_t c = 0; c < commands.size(); ++c) {
        std::vector<double>& t = times[c];
        std::sort(t.begin(), t.end());
        double sum = 0;
        for (double ms : t) sum += ms;
        std::printf("%-48s %6.3f ms  (median; p10 %.3f ms, mean %.3f ms)\n", text_of(commands[c]).c_str(),
                    t[t.size() / 2], t[t.size() / 10], sum / static_cast<double>(t.size()));
    }
    return 0;
}
