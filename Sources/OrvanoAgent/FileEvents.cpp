/*
 * Follows named files through one non-blocking inotify descriptor by watching each file's folder,
 * so a file renamed over the old one is still seen. watch maps the watch descriptor to the folder,
 * and folder plus name to the handler; drain rebuilds that key from each event and calls the
 * matching handler.
 */
#include "OrvanoAgent/FileEvents.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvano {

FileEvents::FileEvents() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileEvents::~FileEvents() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

Result<bool> FileEvents::watch(const std::string& path, Handler handler) {
    if (fd_ < 0) {
        return Error{std::string("Couldn't set up inotify: ") + std::strerror(errno) + "."};
    }
    auto slash = path.rfind('/');
    // A path without a slash is watched in "." with key "./name", since substr(npos + 1) is the
    // whole path; a path "/x" gives folder "/" and key "//x", which matches what drain builds.
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (folder.empty()) {
        folder = "/";
    }
    // Replacing a file renames a new one over it (moved-to); an editor may
    // write in place (close-write); a socket is created (create).
    int wd = inotify_add_watch(
        fd_, folder.c_str(),
        IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
    if (wd < 0) {
        return Error{"Couldn't follow " + folder + ": " + std::strerror(errno) + "."};
    }
    folders_[wd] = folder;
    handlers_[folder + "/" + path.substr(slash + 1)] = std::move(handler);
    return true;
}

void FileEvents::drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t length = read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            return;  // EAGAIN: all read
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Each event is followed by len bytes of name, so the next one starts past both;
            // events without a name concern the folder itself and are skipped.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            auto folder = folders_.find(event->wd);
            if (folder == folders_.end() || event->len == 0) {
                continue;
            }
            auto handler = handlers_.find(folder->second + "/" + event->name);
            if (handler == handlers_.end()) {
                continue;
            }
            bool removed = (event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
            handler->second(removed ? Change::removed : Change::written);
        }
    }
}

}  // namespace orvano
