/*
 * A test builds its list in `rd`, runs it, then reads the outcome from `backend`, `error` and
 * `stats`; the log and records in `backend` pile up over several runs, while `error` is emptied
 * before each one.
 */
#pragma once
// Runs one task through the raw interpreter over a test RDRAM image.
#include <string>
#include <vector>

#include "gbi_kit.h"
#include "graphics/raw_fast3d.h"
#include "recording_backend.h"

namespace gbikit {

struct RawHarness {
    RdramBuilder rd;
    RecordingBackend backend;
    std::string error;
    qova::RawFast3DStats stats;

    explicit RawHarness(uint32_t size = 1u << 20) : rd(size) {}

    bool run(uint8_t family, uint32_t root, qova::RawDisplayListCapture* capture = nullptr) {
        qova::kelvane::GraphicsTaskView view;
        view.family = family;
        view.data_address = root;
        error.clear();
        return qova::run_raw_fast3d(view, rd.data(), rd.size(), backend, error, &stats, capture);
    }
    // The root handed on is a bare RDRAM offset, without the 0x80000000 bit.
    bool run_list(uint8_t family, const std::vector<Cmd>& cmds) { return run(family, rd.list(cmds)); }
};

}  // namespace gbikit
