#pragma once
// The local controls sample: once a second, while QOVA_LOCAL_STATE_SAMPLE is
// exactly "1", a JSON text of the local player, the presented frame and the
// VR tracking goes into named shared memory for an outside tool to watch.
//
// The block, "/QOVA_Kelvane_LocalControls_<decimal process id>", 2064 bytes,
// little-endian, owner read-write only:
//   0   u64 sequence     odd while a write is in progress, even when whole
//   8   u32 json_length  bytes of text, without the terminating zero
//   12  4   magic        the bytes "LCW1"
//   16  2048 text        the JSON object, zero-terminated
// A reader reads `sequence`, copies, reads it again and keeps the copy only
// when both reads are the same even value.
//
// The block is made on the first publication and lives until the process
// ends normally (end_local_controls_sample, also run at exit()): then it is
// unmapped and its name removed. A run that crashed leaves its object behind;
// the next process with the same id replaces it; another user's object at
// the name is left alone. When the block cannot be made (that object, no
// room for it), one line says so on standard error and samples are formatted
// and dropped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "input/local_player_sample_copy.h"
#include "input/xr_input_snapshot.h"
#include "platform/shared_memory.h"
#include "render/player_view_prediction.h"

namespace qova::kelvane::recomp {

inline constexpr std::size_t kLocalControlsBlockBytes = 2064;
inline constexpr std::size_t kLocalControlsSequenceOffset = 0;
inline constexpr std::size_t kLocalControlsLengthOffset = 8;
inline constexpr std::size_t kLocalControlsMagicOffset = 12;
inline constexpr std::size_t kLocalControlsTextOffset = 16;
inline constexpr std::size_t kLocalControlsTextBytes = 2048;
inline constexpr char kLocalControlsMagic[4] = {'L', 'C', 'W', '1'};
inline constexpr std::int64_t kLocalControlsIntervalNs = 1000000000;

// "/QOVA_Kelvane_LocalControls_<pid>".
std::string local_controls_block_name(std::uint32_t process_id);

// The line (without its line break) that says the block at `name` could not
// be made, and why.
std::string local_controls_block_failure_line(const std::string& name, const platform::SharedMemoryFailure& failure);

// Formats one sample (one object, no spaces, the keys in their fixed order)
// into `out`; returns what snprintf returns: the text's full length, which
// may be `size` or more when it did not fit.
int format_local_controls_json(char* out, std::size_t size, std::int64_t ns, std::uint64_t generation,
                               std::uint64_t presentations, const LocalPlayerSampleCopy& player,
                               const PlayerViewPrediction& prediction, const XrInputSnapshot& xr);

// Writes `length` bytes of text and its zero into the block in sequence-lock
// order: sequence + 1, text and zero, length and magic, sequence + 1 (both
// increments atomic read-modify-writes). `length` must be below 2048.
void write_local_controls_block(std::uint8_t* block, const char* text, std::size_t length);

// One publisher's state. The process has one (publish_local_controls_sample);
// tests make their own with a block opener of their choice.
class LocalControlsPublisher {
public:
    // Makes and maps the block; false leaves the publisher without one.
    using BlockOpener = std::function<bool(platform::SharedMemoryRegion& region)>;

    // `enabled` false: every call does nothing. An empty opener makes the
    // block under this process's name (and says on standard error when it
    // cannot).
    explicit LocalControlsPublisher(bool enabled, BlockOpener opener = {});

    // Called by the presenter after every presented frame, on the presenting
    // thread only: counts the call and, a second or more after the previous
    // writing time, writes a sample.
    void publish(std::uint64_t generation, const PlayerViewPrediction& prediction, const XrInputSnapshot& xr);

    // Unmaps the block and removes its name; later calls still count but
    // write nothing. Safe against a publication on another thread.
    void end();

    std::uint64_t presentations() const { return presentations_; }
    bool has_block();

private:
    bool enabled_;
    BlockOpener opener_;
    bool started_ = false;
    std::int64_t last_write_ns_ = 0;
    std::uint64_t presentations_ = 0;
    std::mutex block_mutex_;  // the region, against end() from the exiting thread
    platform::SharedMemoryRegion region_;
    bool ended_ = false;
};

// The process's publisher, switched by local_state_sample_enabled(); the XR
// path passes the frame's record, the desktop path the neutral one.
void publish_local_controls_sample(std::uint64_t generation, const PlayerViewPrediction& prediction,
                                   const XrInputSnapshot& xr);

// Normal process end: unmaps the process's block and removes its name.
void end_local_controls_sample();

}  // namespace qova::kelvane::recomp
