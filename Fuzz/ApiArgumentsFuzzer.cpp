// Every byte of a call to the agent's API is the caller's choice. The input
// is a script that builds a method call of one of the API's argument
// signatures (a{sv}, s, sb) with variants of any type, nested and sized by
// the bytes (large arrays, deep variants, long texts); the agent's reader
// then reads it and the checks judge it. The reader must never crash, never
// count past its bound without refusing, and hand on only bounded values.

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "OrvanoAgent/ApiArgumentReader.hpp"
#include "OrvanoCore/ApiValidation.hpp"
#include "PropertyFromBytes.hpp"

namespace {

using orvano::fuzz::ByteReader;

// A connection that is never used but lets messages be made: sd-bus makes
// messages only for a bus past its set-up.
sd_bus* messageBus() {
    // Built once, on the first call, and kept for the whole process, so every input's message is
    // made on the same connection.
    static sd_bus* bus = [] {
        sd_bus* made = nullptr;
        int fds[2];
        // sd_bus_set_fd takes one descriptor for input and one for output, and here both are
        // fds[0]; no message is ever sent on it.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0 ||
            sd_bus_new(&made) < 0 || sd_bus_set_fd(made, fds[0], fds[0]) < 0 ||
            sd_bus_start(made) < 0) {
            // Without a started bus no message can be made, so no input could be tested.
            std::abort();
        }
        return made;
    }();
    return bus;
}

// A fixed vocabulary for dictionary keys; key() picks from it for 224 of the 256 choice bytes.
constexpr const char* keys[] = {"limit",     "sailing",    "heatProtection", "heatThreshold",
                                "discharge", "magsafeLED", "autoLowPower",   "lowPowerThreshold",
                                "hour",      "minute",     "weekdays",       "action",
                                "enabled",   "id"};
// Fixed texts for choice bytes 0x00–0x7F; 128 values over 5 words leave indices 0–2 one pick more
// each.
constexpr const char* words[] = {"desk", "normal", "travel", "calibrate",
                                 "0F8FAD5B-D9CB-469F-A165-70867728950E"};

// Script appends argument values to the one message m_, taking every decision from in_ in order.
// Each method returns the sd-bus result, negative on failure, and callers stop at the first
// negative, so a half-built message is dropped before sealing.
class Script {
  public:
    Script(ByteReader& in, sd_bus_message* m) : in_(in), m_(m) {}

    // Appends one string: 0x00–0x7F picks a word, 0x80–0xEF reads up to 80 input bytes, 0xF0–0xFF
    // makes a run of 'x' 64 times the next byte long, e.g. byte 200 gives 12800 characters.
    int text() {
        const std::uint8_t choice = in_.byte();
        std::string value;
        if (choice < 0x80) {
            value = words[choice % std::size(words)];
        } else if (choice < 0xF0) {
            value = in_.text(80);
            // D-Bus strings cannot hold NUL, and c_str() would end the text at the first one
            // anyway, so they are removed first.
            value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
        } else {
            value.assign(std::size_t{in_.byte()} * 64, 'x');  // up to 16 KB
        }
        return sd_bus_message_append_basic(m_, 's', value.c_str());
    }

    int key() {
        const std::uint8_t choice = in_.byte();
        // Free text goes through text(), which reads a choice byte of its own after this one.
        if (choice < 0xE0) {
            return sd_bus_message_append_basic(m_, 's', keys[choice % std::size(keys)]);
        }
        return text();
    }

    // One variant, of a type the bytes choose.
    int variant(int depth) {
        const std::uint8_t tag = in_.byte();
        // Signature letters of the D-Bus integer types; (tag >> 4) % 7 picks one, e.g. tag 0x33
        // gives case 1 and index 3, 'i'.
        static constexpr char whole[] = "ynqiuxt";
        int r = 0;
        // The tag's value mod 10 picks the kind of variant; 9 falls to default and appends a
        // signature value.
        switch (tag % 10) {
            case 0: {
                // The tag's high bit sets the boolean; sd-bus takes a 'b' argument as an int.
                int flag = tag & 0x80 ? 1 : 0;
                return sd_bus_message_append(m_, "v", "b", flag);
            }
            case 1: {
                const char type = whole[(tag >> 4) % 7];
                const char signature[2] = {type, '\0'};
                // Eight bytes are read whatever the type; append_basic reads only the type's width
                // from the start of value.
                auto value = in_.raw<std::uint64_t>();
                // Each step runs only if the one before succeeded, so r carries the first failure
                // out.
                r = sd_bus_message_open_container(m_, 'v', signature);
                r = r < 0 ? r : sd_bus_message_append_basic(m_, type, &value);
                return r < 0 ? r : sd_bus_message_close_container(m_);
            }
            case 2:
                return sd_bus_message_append(m_, "v", "d", in_.raw<double>());
            case 3:
                r = sd_bus_message_open_container(m_, 'v', "s");
                r = r < 0 ? r : text();
                return r < 0 ? r : sd_bus_message_close_container(m_);
            case 4: {
                // An array of whole numbers: a few, or a great many.
                const char type = whole[(tag >> 4) % 7];
                const char signature[3] = {'a', type, '\0'};
                // With the high bit set the count is multiplied by 1024, up to 255 * 1024 = 261120
                // elements. Only the first 16 take input bytes and the rest stay zero, so a huge
                // array costs little input.
                std::size_t count = in_.byte();
                if (tag & 0x80) {
                    count *= 1024;
                }
                // values holds count 8-byte slots, so count * size never exceeds its storage for
                // any element width.
                std::vector<std::uint64_t> values(count);
                for (std::size_t index = 0; index < count && index < 16; ++index) {
                    values[index] = in_.byte();
                }
                // Bytes per element; 'y' keeps 1. append_array takes a length in bytes, so e.g. 3
                // 'i' values pass 12.
                std::size_t size = 1;
                switch (type) {
                    case 'n':
                    case 'q':
                        size = 2;
                        break;
                    case 'i':
                    case 'u':
                        size = 4;
                        break;
                    case 'x':
                    case 't':
                        size = 8;
                        break;
                    default:
                        break;
                }
                r = sd_bus_message_open_container(m_, 'v', signature);
                r = r < 0 ? r : sd_bus_message_append_array(m_, type, values.data(), count * size);
                return r < 0 ? r : sd_bus_message_close_container(m_);
            }
            case 5: {
                // An array of texts.
                const std::size_t count = in_.byte() % 64;
                r = sd_bus_message_open_container(m_, 'v', "as");
                r = r < 0 ? r : sd_bus_message_open_container(m_, 'a', "s");
                // Stops at the first failed append; the negative r then skips both closes and the
                // message is discarded.
                for (std::size_t index = 0; index < count && r >= 0; ++index) {
                    r = text();
                }
                r = r < 0 ? r : sd_bus_message_close_container(m_);
                return r < 0 ? r : sd_bus_message_close_container(m_);
            }
            case 6:
                // depth caps nesting at 8 levels of variants and dictionaries; past it the tag is
                // appended as a byte, so the call still adds exactly one variant.
                if (depth < 8) {
                    // A variant in a variant.
                    r = sd_bus_message_open_container(m_, 'v', "v");
                    r = r < 0 ? r : variant(depth + 1);
                    return r < 0 ? r : sd_bus_message_close_container(m_);
                }
                return sd_bus_message_append(m_, "v", "y", tag);
            case 7:
                if (depth < 8) {
                    // A dictionary in a variant.
                    r = sd_bus_message_open_container(m_, 'v', "a{sv}");
                    r = r < 0 ? r : dictionary(depth + 1);
                    return r < 0 ? r : sd_bus_message_close_container(m_);
                }
                // Past the cap a dictionary is replaced by the tag as a 16-bit value.
                return sd_bus_message_append(m_, "v", "q", std::uint16_t{tag});
            case 8:
                // A structure.
                r = sd_bus_message_open_container(m_, 'v', "(sx)");
                r = r < 0 ? r : sd_bus_message_open_container(m_, 'r', "sx");
                r = r < 0 ? r : text();
                r = r < 0 ? r : sd_bus_message_append(m_, "x", in_.raw<std::int64_t>());
                r = r < 0 ? r : sd_bus_message_close_container(m_);
                return r < 0 ? r : sd_bus_message_close_container(m_);
            default:
                // Odd tags give the signature a{sv}, even tags an empty one.
                return sd_bus_message_append(m_, "v", "g", tag & 1 ? "a{sv}" : "");
        }
    }

    int dictionary(int depth) {
        // Up to 23 entries; the loop also stops when input runs out, since past the end every byte
        // is zero and each further entry would be the same.
        const std::size_t count = in_.byte() % 24;
        int r = sd_bus_message_open_container(m_, 'a', "{sv}");
        for (std::size_t index = 0; index < count && r >= 0 && !in_.empty(); ++index) {
            // Each entry is a dict-entry container 'e' holding a key and then a variant.
            r = sd_bus_message_open_container(m_, 'e', "sv");
            r = r < 0 ? r : key();
            r = r < 0 ? r : variant(depth);
            r = r < 0 ? r : sd_bus_message_close_container(m_);
        }
        // The outer array is closed even for zero entries, giving an empty a{sv}.
        return r < 0 ? r : sd_bus_message_close_container(m_);
    }

  private:
    ByteReader& in_;
    sd_bus_message* m_;
};

// Called only after a successful read: a reader that accepted a call yet counted more bytes than
// the call limit aborts.
void check(const orvano::ApiArgumentReader& reader) {
    if (reader.counted() > orvano::ApiLimits::maximumCallBytes) {
        std::abort();  // read on past its bound without refusing
    }
}

}  // namespace

// The first byte picks the signature (0 for a{sv}, 1 for s, 2 for sb), the script appends the
// arguments, and the message is sealed and rewound. Then the reader reads it and its accepted
// values are checked against the limits.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(messageBus(), &m, "org.orvano.Agent1", "/org/orvano/Agent1",
                                       "org.orvano.Agent1", "Set") < 0) {
        std::abort();
    }
    Script script(in, m);
    // e.g. byte 7 gives 1, a single string.
    const std::uint8_t method = in.byte() % 3;
    int r = 0;
    if (method == 0) {
        r = script.dictionary(0);
    } else {
        r = script.text();
        if (method == 2 && r >= 0) {
            r = sd_bus_message_append(m, "b", in.byte() & 1);
        }
    }
    // A message sd-bus would not build never reaches the agent.
    if (r < 0 || sd_bus_message_seal(m, 1, 0) < 0 || sd_bus_message_rewind(m, true) < 0) {
        sd_bus_message_unref(m);
        return 0;
    }
    // A message that failed to build, seal or rewind never gets here; the read position starts at
    // the first argument.
    orvano::ApiArgumentReader reader(m);
    if (method == 0) {
        orvano::ApiEntries entries;
        if (reader.entries(entries)) {
            check(reader);
            // Each bound here lets one item over its limit pass: a limit of N accepts N + 1 and
            // aborts at N + 2.
            if (entries.size() > orvano::ApiLimits::maximumEntries + 1) {
                std::abort();
            }
            for (const auto& [key, value] : entries) {
                // Only string values and int64 lists are sized; values of other types are passed
                // on unchecked.
                const auto* text = std::get_if<std::string>(&value);
                const auto* list = std::get_if<std::vector<std::int64_t>>(&value);
                if (key.size() > orvano::ApiLimits::maximumTextBytes + 1 ||
                    (text && text->size() > orvano::ApiLimits::maximumTextBytes + 1) ||
                    (list && list->size() > orvano::ApiLimits::maximumWeekdays + 1)) {
                    std::abort();
                }
            }
            (void)orvano::parseSettingsChange(entries);
            (void)orvano::parseScheduleRule(entries, orvano::UUID{});
        } else {
            (void)reader.refusal();
        }
    } else {
        std::string text;
        bool flag = false;
        // For s, method == 1 short-circuits and no flag is read; for sb the flag is read only
        // after the text succeeded.
        if (reader.text(text) && (method == 1 || reader.flag(flag))) {
            check(reader);
            (void)orvano::modeChange(text);
            (void)orvano::parseRuleId(text);
        } else {
            (void)reader.refusal();
        }
    }
    // The bus from messageBus() stays alive for the next input.
    sd_bus_message_unref(m);
    return 0;
}
