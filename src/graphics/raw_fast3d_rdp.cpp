// RDP commands (opcodes 0xE4-0xFF) and texture binding.
//
// For now the RDP commands are accepted without effect: the colour and depth
// images, scissor, tiles, TMEM loads, colours and rectangles are decoded by
// the RDP stage that follows. What is refused already is what no RDP command
// table accepts: an opcode below 0xE4, and 0xF1, which is not an RDP command.
#include "graphics/raw_fast3d_interpreter.h"

namespace qova::raw_detail {

bool RawFast3DInterpreter::execute_rdp_command(uint8_t opcode, uint32_t /*w0*/, uint32_t /*w1*/,
                                               uint64_t& /*cursor*/) {
    if (opcode < 0xE4 || opcode == 0xF1) return fail_unsupported_opcode(opcode);
    return true;
}

bool RawFast3DInterpreter::bind_texture(uint32_t /*tile*/, bool /*rectangle*/) {
    // No texture is decoded yet, so nothing is bound and no set_texture call is made.
    return true;
}

}  // namespace qova::raw_detail
