#pragma once
// Upkeep of the declared indexes, triggers, stored procedures and external
// functions, built like the table upkeep: the catalogue is read once and
// compared with the declarations in list order, and every change first passes
// AuthorizeSchemaChange. Trigger and procedure versions are read from
// gGeneratorValues, so UpdateGenerators runs first. The start-up sequence
// does not call these.

#include <cstdint>
#include <string>

// The index name of a key declared without one: table + "_" + field list
// when that is an identifier (single-field keys); for several fields their
// names joined by "_", shortened with a checksum when too long.
std::string KeyIndexName(const char* table, const char* fields);

// Creates missing declared indexes and keys (none on Estacoes) and drops
// indexes of declared tables that no declaration names.
bool UpdateIndices(int32_t& ask);

class CTovTriggerDef;

// Creates missing triggers, replaces the older replication triggers
// (NAME_RPL_INCLUSAO, ...) by their new names, recreates outdated ones.
// With a filter, only the declarations it accepts are looked at.
bool UpdateTriggers(int32_t& ask, bool (*only)(const CTovTriggerDef*) = nullptr);

// Creates missing stored procedures and recreates outdated ones.
bool UpdateProcedures(int32_t& ask);

// Declares missing external functions; existing ones are never redeclared.
bool UpdateFunctions(int32_t& ask);
