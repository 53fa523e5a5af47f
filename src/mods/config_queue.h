#pragma once
// The requests the configuration-save thread takes from its queue.
#include <string>
#include <variant>

namespace recomp::mods {

struct ModConfigQueueSaveMod {  // write that mod's configuration file
    std::string mod_id;
};
struct ModConfigQueueSave {};          // write the mod list file
struct ModConfigQueueEnd {};           // end the thread at once
struct ModConfigSetLatestGamemode {};  // the game mode changed: write the mod list file

using ModConfigQueueItem =
    std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd, ModConfigSetLatestGamemode>;

}  // namespace recomp::mods
