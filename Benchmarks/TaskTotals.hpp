#pragma once

// What a process's threads used, from /proc: CPU time and the scheduler's
// switches-in (each wake-up is one), for the idle and per-request figures.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace orvano::bench {

// CPU time and run count of one thread, from its schedstat file.
struct TaskTotals {
    double cpuSeconds = 0;
    long runs = 0;
};
using Tasks = std::map<std::string, TaskTotals>;

// Each live thread of a process.
inline Tasks taskTotals(pid_t pid) {
    Tasks tasks;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        long long runNs = 0, waitNs = 0;
        long runs = 0;
        if (in >> runNs >> waitNs >> runs) {
            tasks[task.path().filename().string()] = {static_cast<double>(runNs) / 1e9, runs};
        }
    }
    return tasks;
}

// What the threads alive at `after` used since `before`: threads that ended
// in between are not counted (read `after` while the threads to be measured
// still live), threads that began are counted whole.
inline TaskTotals used(const Tasks& before, const Tasks& after) {
    TaskTotals total;
    for (const auto& [tid, now] : after) {
        TaskTotals then;
        if (auto found = before.find(tid); found != before.end()) {
            then = found->second;
        }
        total.cpuSeconds += now.cpuSeconds - then.cpuSeconds;
        total.runs += now.runs - then.runs;
    }
    return total;
}

}  // namespace orvano::bench
