#pragma once

// Changes to named files in folders, from inotify: the agent's settings and
// schedules being replaced, the helper's socket appearing or going. The
// descriptor becomes readable when something happened; drain() reads every
// pending event and reports the names it knows.

#include <functional>
#include <map>
#include <string>

#include "OrvanoCore/Result.hpp"

namespace orvano {

class FileEvents {
  public:
    enum class Change { written, removed };
    using Handler = std::function<void(Change)>;

    FileEvents();
    ~FileEvents();
    FileEvents(const FileEvents&) = delete;
    FileEvents& operator=(const FileEvents&) = delete;

    // Calls `handler` when the file at `path` is written, created, renamed
    // into place, or removed. Its folder must exist. An error keeps errno's
    // text.
    Result<bool> watch(const std::string& path, Handler handler);

    int fd() const { return fd_; }
    // Reads all pending events and calls their handlers.
    void drain();

  private:
    int fd_;
    // Watch descriptor → folder; folder + name → handler.
    std::map<int, std::string> folders_;
    std::map<std::string, Handler> handlers_;
};

}  // namespace orvano
