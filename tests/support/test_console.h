#pragma once
// A test's own console on its own port's tables: the running one (the one
// the natives and the console threads reach) from its construction to its
// destruction. change() changes the tables in place, under the same console;
// do so only while no console thread runs.
#include "runtime/os/events/console.h"

class TestConsole {
public:
    TestConsole() = default;
    explicit TestConsole(const consoleos::PortTables& tables) : tables_(tables) {}

    const consoleos::PortTables& tables() const { return tables_; }

    template <class Change>
    void change(Change&& change_tables) {
        change_tables(tables_);
    }

private:
    consoleos::PortTables tables_;
    const consoleos::Console console_{tables_};
};
