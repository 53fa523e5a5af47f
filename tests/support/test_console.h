#pragma once
// A test's own console on its own port's tables and event environment: the
// running one (the one the natives, the translator and the console threads
// reach) from its construction to its destruction. change() changes the
// tables in place, under the same console; do so only while no console
// thread runs.
#include <utility>

#include "runtime/os/events/console.h"

class TestConsole {
public:
    TestConsole() = default;
    explicit TestConsole(const consoleos::PortTables& tables, consoleos::EventEnvironment environment = {})
        : tables_(tables), console_(tables_, std::move(environment)) {}
    explicit TestConsole(consoleos::EventEnvironment environment) : console_(tables_, std::move(environment)) {}

    const consoleos::PortTables& tables() const { return tables_; }
    consoleos::Console& console() { return console_; }

    template <class Change>
    void change(Change&& change_tables) {
        change_tables(tables_);
    }

private:
    consoleos::PortTables tables_;
    consoleos::Console console_{tables_};
};
