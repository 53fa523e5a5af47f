/*
 * Answers the controller and pak commands that a game places in the 64-byte PIF RAM.
 * process_si_dma copies the block between RDRAM and that RAM, walk splits it into one frame per
 * channel, and execute writes each reply and its status bits back in place, asking the host
 * callbacks for devices, input and pak data. The pak startup state lives beside the RAM and
 * carries over from one transfer to the next. init_pif_channel_state sets the callbacks and clears
 * the rest.
 */
#include "runtime/joybus/joybus.h"

#include <cmath>
#include <stdexcept>

#include "runtime/os/events/console.h"

namespace recomp {

namespace {

constexpr uint32_t kPakProbeAddress = 0x8000;
constexpr uint8_t kNoDeviceBit = 0x80;
constexpr uint8_t kBadCommandBit = 0x40;

struct Frame {
    int channel;
    uint8_t* length_byte;  // receive length, whose top bits carry the status
    uint8_t* tx;
    uint32_t tx_len;
    uint8_t* rx;
    uint32_t rx_len;
};

// The state becomes Ready once both a probe read and a probe write have been seen, in either
// order; the first alone gives StartupHandshakeAccepted. The flags stay set, so later probes keep
// it Ready.
void note_probe(PifChannelState& s, bool write) {
    (write ? s.probe_write_seen : s.probe_read_seen) = 1;
    bool other = write ? s.probe_read_seen : s.probe_write_seen;
    s.pak_startup_state = static_cast<uint8_t>(other ? PakStartupState::Ready : PakStartupState::StartupHandshakeAccepted);
}

void execute(PifChannelState& s, const Frame& f) {
    PifDeviceInfo info;
    bool present = false;
    if (s.callbacks.device_info) present = s.callbacks.device_info(f.channel, &info) && info.present != 0;
    const bool pak = present && info.pak_present != 0;
    if (!present) {
        *f.length_byte |= kNoDeviceBit;
        if (f.channel == 0) {
            s.pak_startup_state = static_cast<uint8_t>(PakStartupState::NoController);
            s.probe_read_seen = s.probe_write_seen = 0;
        }
        return;
    }
    // Removing the pak clears the probe flags, so a pak put back must pass both probes again. A
    // pak already past the first two states keeps its progress.
    if (f.channel == 0) {
        if (!pak) {
            s.pak_startup_state = static_cast<uint8_t>(PakStartupState::ControllerNoPak);
            s.probe_read_seen = s.probe_write_seen = 0;
        } else if (s.pak_startup_state == static_cast<uint8_t>(PakStartupState::NoController) ||
                   s.pak_startup_state == static_cast<uint8_t>(PakStartupState::ControllerNoPak)) {
            s.pak_startup_state = static_cast<uint8_t>(PakStartupState::PakInsertedInitial);
        }
    }
    *f.length_byte &= 0x3F;

    const uint8_t command = f.tx[0];
    // Each branch also checks the frame's lengths, so a known command with too little room, such
    // as 0x01 with 3 receive bytes, ends in the bad-command status instead of writing past its
    // reply.
    if ((command == 0x00 || command == 0xFF) && f.rx_len >= 3) {
        f.rx[0] = static_cast<uint8_t>(info.device_type & 0xFF);
        f.rx[1] = static_cast<uint8_t>(info.device_type >> 8);
        // The third byte is 2 without a pak, 1 once the startup probes are done and 3 while they
        // are not.
        f.rx[2] = !pak ? 2 : (s.pak_startup_state == static_cast<uint8_t>(PakStartupState::Ready) ? 1 : 3);
    } else if (command == 0x01 && f.rx_len >= 4) {
        uint16_t buttons = 0;
        float x = 0.0f, y = 0.0f;
        if (s.callbacks.read_input) s.callbacks.read_input(f.channel, &buttons, &x, &y);
        f.rx[0] = static_cast<uint8_t>(buttons >> 8);
        f.rx[1] = static_cast<uint8_t>(buttons);
        f.rx[2] = static_cast<uint8_t>(stick_axis_byte(x));
        f.rx[3] = static_cast<uint8_t>(stick_axis_byte(y));
    } else if (command == 0x02 && f.tx_len >= 3 && f.rx_len >= 33) {
        // The low five bits are not part of the address: bytes 0x80 0x01 give 0x8001, which
        // becomes the probe address 0x8000.
        uint32_t address = ((uint32_t(f.tx[1]) << 8) | f.tx[2]) & 0xFFE0u;  // check bits dropped
        // Cleared first, so a probe, or a read that no callback serves, answers with zeros and
        // their CRC.
        for (int i = 0; i < 32; ++i) f.rx[i] = 0;
        if (pak && address == kPakProbeAddress) {
            note_probe(s, false);
        } else if (pak && address < kPakProbeAddress && s.callbacks.read_pak) {
            s.callbacks.read_pak(f.channel, address, f.rx, 32);
        }
        f.rx[32] = pak_data_crc(f.rx, 32);
    } else if (command == 0x03 && f.tx_len >= 35 && f.rx_len >= 1) {
        uint32_t address = ((uint32_t(f.tx[1]) << 8) | f.tx[2]) & 0xFFE0u;
        const uint8_t* data = f.tx + 3;
        bool landed = true;
        if (pak && address == kPakProbeAddress) {
            note_probe(s, true);
        } else if (pak && address < kPakProbeAddress && s.callbacks.write_pak) {
            landed = s.callbacks.write_pak(f.channel, address, data, 32);
        }
        // A write that did not reach the pak answers with a wrong CRC, which the
        // game takes as a failed transfer instead of a save that landed.
        uint8_t crc = pak_data_crc(data, 32);
        f.rx[0] = landed ? crc : static_cast<uint8_t>(crc ^ 0xFF);
    } else {
        *f.length_byte |= kBadCommandBit;
    }
}

// Example: FF 01 04 01, four receive bytes, FE. FF is padding, 01 and 04 are the send and receive
// lengths, the next 01 is the command, and FE ends the walk. 00 and FD skip a channel. A frame
// that would run past byte 64 ends the walk before it is executed.
void walk(PifChannelState& s, bool read_buttons_only) {
    auto& ram = s.pif_ram;
    uint32_t i = 0;
    int channel = 0;
    while (i < 64) {
        uint8_t b = ram[i];
        if (b == 0xFE) return;
        if (b == 0xFF) {
            ++i;
            continue;
        }
        if (b == 0x00 || b == 0xFD) {
            ++i;
            ++channel;
            continue;
        }
        uint32_t t = b & 0x3Fu;
        if (i + 2 > 64 || t == 0) return;
        // The mask also drops status bits left by an earlier walk, so the same block can be walked
        // again.
        uint32_t r = ram[i + 1] & 0x3Fu;
        uint32_t next = i + 2 + t + r;
        if (next > 64) return;
        // The receive bytes may be none at all, starting exactly at byte 64:
        // their pointer is formed from the array's start, never by indexing
        // one past its end.
        uint8_t* const base = ram.data();
        if (!read_buttons_only || ram[i + 2] == 0x01)
            execute(s, Frame{channel, base + i + 1, base + i + 2, t, base + i + 2 + t, r});
        i = next;
        ++channel;
    }
}

}  // namespace

std::string_view pak_startup_state_name(uint8_t state) {
    switch (state) {
        case 0: return "NoController";
        case 1: return "ControllerNoPak";
        case 2: return "PakInsertedInitial";
        case 3: return "StartupHandshakeAccepted";
        case 4: return "Ready";
        default: return "Unknown";
    }
}

void init_pif_channel_state(PifChannelState& state, const PifHostCallbacks& callbacks) {
    state.callbacks = callbacks;
    state.pif_ram.fill(0);
    state.pak_startup_state = 0;
    state.probe_read_seen = 0;
    state.probe_write_seen = 0;
}

// Throws when no console runs, whereas is_pak_ready answers false.
PifChannelState& get_pif_channel_state() {
    if (consoleos::Console* console = consoleos::running_console()) return console->pif();
    throw std::logic_error("No console is running");
}

bool is_pak_ready() {
    consoleos::Console* console = consoleos::running_console();
    return console != nullptr && console->pif().pak_startup_state == static_cast<uint8_t>(PakStartupState::Ready);
}

int32_t process_si_dma(PifChannelState& state, uint8_t* rdram, uint64_t size, uint32_t direction, uint32_t address) {
    // The size test comes first because size - 64 below would wrap for a smaller value.
    if (!rdram || size < 64) return -1;
    uint64_t p = address & 0x1FFFFFFFu;
    // Guest byte a is host byte a ^ 3, so the block covers the whole words
    // around it: the word of its last byte must lie inside RDRAM as well (it
    // always does when RDRAM is made of whole words).
    if (p > size - 64 || ((p + 63) | 3) >= size) return -1;
    if (direction == 1) {
        for (uint64_t i = 0; i < 64; ++i) state.pif_ram[i] = rdram[(p + i) ^ 3];
        walk(state, false);
    } else if (direction == 0) {
        // The commands already ran when the block was sent. Only button reads run again, so the
        // game gets current input while pak writes are not repeated.
        walk(state, true);
        for (uint64_t i = 0; i < 64; ++i) rdram[(p + i) ^ 3] = state.pif_ram[i];
    } else {
        return -1;
    }
    if (state.callbacks.after_si_dma) state.callbacks.after_si_dma();
    return 0;
}

// An 8-bit CRC with polynomial 0x85. The loop runs one step past the data to push eight zero bits
// through: the single byte 0x01 is shifted up to 0x80 and then out, giving 0x85.
uint8_t pak_data_crc(const uint8_t* data, std::size_t length) {
    uint8_t crc = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        uint8_t byte = i < length ? data[i] : 0;
        for (int bit = 7; bit >= 0; --bit) {
            uint8_t shifted = static_cast<uint8_t>((crc << 1) | ((byte >> bit) & 1));
            crc = (crc & 0x80) ? static_cast<uint8_t>(shifted ^ 0x85) : shifted;
        }
    }
    return crc;
}

// Full deflection gives 80 or -80, and 0.5 gives 40. NaN is caught first because it would pass
// both clamp comparisons and has no defined integer conversion.
int8_t stick_axis_byte(float value) {
    if (std::isnan(value)) return 0;
    float clamped = value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
    return static_cast<int8_t>(std::round(clamped * 80.0f));  // std::round: half away from zero
}

}  // namespace recomp

void si_start_dma_native(uint8_t* rdram, GuestContext* ctx) {
    consoleos::Console* console = consoleos::running_console();
    // Without a running console the game gets the same -1 as for a refused transfer.
    const int32_t result = console == nullptr ? -1
                                              : recomp::process_si_dma(console->pif(), rdram, 0x800000,
                                                                       guest_arg(ctx, 0), guest_arg(ctx, 1));
    set_v0(ctx, static_cast<uint32_t>(result));
}
