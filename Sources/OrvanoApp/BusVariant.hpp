#pragma once

// Reading one D-Bus variant of an expected type, for the clients of the
// agent's API.

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvano {

// The variant under the cursor, read into `out` when it holds `signature`
// (1), or skipped when it holds another type (0). Negative errno when the
// message is malformed. An array of strings keeps at most `maxItems`.
template <class T>
int readBusVariant(sd_bus_message* m, const char* signature, T& out, std::size_t maxItems = 1024) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0 || type != SD_BUS_TYPE_VARIANT || contents == nullptr) {
        return r < 0 ? r : -EBADMSG;
    }
    if (std::string_view(contents) != signature) {
        r = sd_bus_message_skip(m, "v");
        return r < 0 ? r : 0;
    }
    if constexpr (std::is_same_v<T, bool>) {
        int value = 0;
        if ((r = sd_bus_message_read(m, "v", signature, &value)) >= 0) {
            out = value != 0;
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        const char* value = nullptr;
        if ((r = sd_bus_message_read(m, "v", signature, &value)) >= 0) {
            out = value ? value : "";
        }
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        if ((r = sd_bus_message_enter_container(m, 'v', signature)) < 0 ||
            (r = sd_bus_message_enter_container(m, 'a', "s")) < 0) {
            return r;
        }
        std::vector<std::string> items;
        const char* item = nullptr;
        while ((r = sd_bus_message_read(m, "s", &item)) > 0) {
            if (items.size() < maxItems) {
                items.emplace_back(item ? item : "");
            }
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
        out = std::move(items);
    } else {
        T value{};
        if ((r = sd_bus_message_read(m, "v", signature, &value)) >= 0) {
            out = value;
        }
    }
    return r < 0 ? r : 1;
}

}  // namespace orvano
