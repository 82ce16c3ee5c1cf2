/*
 * Writes a workspace as JSON with RapidJSON's Writer, and reads that JSON back into the model
 * through RapidJSON's event reader and simdjson's On-Demand parser. The text is one object of
 * tables; each table holds a "columns" array of four-field objects and a "rows" array of key/text
 * objects, and both readers refuse any other shape. The RapidJSON reader is a state machine whose
 * at_ field tracks how deep the events have gone, building each table in place as they arrive. The
 * simdjson reader walks the same nesting with loops. Both readers call add_column_keys once a
 * table's column list ends, and fill rows through a TableRows::Builder that is finished after each
 * row.
 */
#include "json_contenders.h"

// RapidJSON's SSE string scanning (RAPIDJSON_SSE2, RAPIDJSON_SSE42) stays
// off, as it is by default: on texts as short as a workspace's cells its
// alignment steps cost more than they save, and its Writer took 1.7 times
// as long with it.
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <utility>
#include <vector>

namespace tavin::bench {

// ---------------------------------------------------------------------------
// RapidJSON's Writer.

struct RapidJsonText::Buffer {
  // Kept behind a pointer, so the header names no RapidJSON type.
  rapidjson::StringBuffer text;
};

RapidJsonText::RapidJsonText() = default;
RapidJsonText::~RapidJsonText() = default;
RapidJsonText::RapidJsonText(RapidJsonText&&) noexcept = default;
RapidJsonText& RapidJsonText::operator=(RapidJsonText&&) noexcept = default;

// An object from the default constructor, or one moved from, has no buffer and views as empty
// text.
std::string_view RapidJsonText::view() const {
  if (!buffer_) return {};
  return {buffer_->text.GetString(), buffer_->text.GetSize()};
}

RapidJsonText write_with_rapidjson(const Workspace& workspace) {
  RapidJsonText out;
  out.buffer_ = std::make_unique<RapidJsonText::Buffer>();
  rapidjson::Writer<rapidjson::StringBuffer> w(out.buffer_->text);
  // Keys and texts go out with explicit lengths, so the writer needs no terminating NUL.
  const auto key = [&](std::string_view k) { w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())); };
  const auto text = [&](std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); };
  w.StartObject();
  for (const auto& [name, table] : workspace) {
    key(name);
    w.StartObject();
    key("columns");
    w.StartArray();
    for (const TdbColumn& c : table.columns) {
      w.StartObject();
      key("name");
      text(c.name);
      key("col_type");
      text(c.col_type);
      key("length");
      text(c.length);
      key("attribute");
      text(c.attribute);
      w.EndObject();
    }
    w.EndArray();
    key("rows");
    w.StartArray();
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      w.StartObject();
      // Each row becomes one object of its key/text pairs, in the order visit hands them.
      table.rows.visit(r, [&](std::string_view k, std::string_view v) {
        key(k);
        text(v);
      });
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndObject();
  return out;
}

// ---------------------------------------------------------------------------
// RapidJSON's reader: its events walk down the one shape our writer makes.

namespace {

// Receives RapidJSON's parse events. BaseReaderHandler sends every event not overridden here
// (numbers, booleans, null) to Default, so those refuse the text.
class WorkspaceEvents : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, WorkspaceEvents> {
 public:
  // Every event that does not fit the shape refuses the text.
  bool Default() { return false; }

  // Each opened object moves one level down. A table object starts a fresh table and a row builder
  // bound to table_.rows, and a column object appends an empty column. An object anywhere else,
  // such as inside a cell, refuses.
  bool StartObject() {
    switch (at_) {
      case At::kStart: at_ = At::kTables; return true;
      case At::kTable:
        at_ = At::kTableMembers;
        table_ = TdbTable();
        row_ = std::make_unique<TableRows::Builder>(table_.rows);
        return true;
      case At::kColumns: at_ = At::kColumn; table_.columns.emplace_back(); return true;
      case At::kRows: at_ = At::kRow; return true;
      default: return false;
    }
  }

  bool Key(const char* s, rapidjson::SizeType n, bool) {
    const std::string_view k(s, n);
    switch (at_) {
      case At::kTables:
        table_name_.assign(k);
        at_ = At::kTable;
        return true;
      case At::kTableMembers:
        // At this level a key only records which array comes next; StartArray consumes it.
        if (k == "columns") {
          next_list_ = At::kColumns;
        } else if (k == "rows") {
          next_list_ = At::kRows;
        } else {
          return false;
        }
        return true;
      case At::kColumn: {
        TdbColumn& c = table_.columns.back();
        // field_ points at the column field that the next string fills; an unknown field name
        // leaves it null and refuses.
        field_ = k == "name" ? &c.name : k == "col_type" ? &c.col_type : k == "length" ? &c.length
               : k == "attribute" ? &c.attribute : nullptr;
        return field_ != nullptr;
      }
      case At::kRow:
        // As the model's own reader fills it: a key's position first.
        cell_at_ = row_->position_for(k);
        // Only a key without a position is copied, so that String can still hand it to add_long.
        if (cell_at_ == TableRows::kNoPosition) cell_key_.assign(k);
        return true;
      default: return false;
    }
  }

  // In a row a string is a cell's value. In a column it fills the field the previous key chose,
  // and clearing field_ makes a second string without a key refuse.
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (at_ == At::kRow) {
      if (cell_at_ == TableRows::kNoPosition) {
        row_->add_long(cell_key_, std::string_view(s, n));
      } else {
        row_->add_at(cell_at_, std::string_view(s, n));
      }
      return true;
    }
    if (at_ == At::kColumn && field_ != nullptr) {
      field_->assign(s, n);
      field_ = nullptr;
      return true;
    }
    return false;
  }

  // Closing a table drops the builder before table_ is moved, since the builder was made on
  // table_.rows. insert_or_assign keeps the last table of a repeated name. Closing the outer
  // object reaches kDone, which done() checks.
  bool EndObject(rapidjson::SizeType) {
    switch (at_) {
      case At::kRow:
        row_->finish();
        at_ = At::kRows;
        return true;
      case At::kColumn: at_ = At::kColumns; return true;
      case At::kTableMembers:
        row_.reset();
        workspace_.insert_or_assign(std::move(table_name_), std::move(table_));
        at_ = At::kTables;
        return true;
      case At::kTables: at_ = At::kDone; return true;
      default: return false;
    }
  }

  bool StartArray() {
    // An array is accepted only as a table member's value, right after a "columns" or "rows" key.
    if (at_ != At::kTableMembers || next_list_ == At::kStart) return false;
    at_ = next_list_;
    // Reset so that an array without a key of its own refuses.
    next_list_ = At::kStart;
    return true;
  }

  bool EndArray(rapidjson::SizeType) {
    if (at_ != At::kColumns && at_ != At::kRows) return false;
    if (at_ == At::kColumns) {
      // Column keys are derived only once the whole column list has been read.
      add_column_keys(table_);
    }
    at_ = At::kTableMembers;
    return true;
  }

  bool done() const { return at_ == At::kDone; }
  Workspace take() { return std::move(workspace_); }

 private:
  enum class At { kStart, kTables, kTable, kTableMembers, kColumns, kColumn, kRows, kRow, kDone };

  At at_ = At::kStart;
  At next_list_ = At::kStart;  // the list the last table member's key named
  Workspace workspace_;
  std::string table_name_;
  TdbTable table_;
  std::string* field_ = nullptr;
  std::unique_ptr<TableRows::Builder> row_;
  TableRows::Position cell_at_ = TableRows::kNoPosition;
  std::string cell_key_;
};

}  // namespace

Result<Workspace> read_with_rapidjson(const std::string& text) {
  WorkspaceEvents events;
  rapidjson::Reader reader;
  // StringStream reads up to the NUL byte, which c_str supplies.
  rapidjson::StringStream in(text.c_str());
  // With this flag, invalid UTF-8 is a parse error; a handler that returns false also ends the
  // parse with an error.
  reader.Parse<rapidjson::kParseValidateEncodingFlag>(in, events);
  if (reader.HasParseError() || !events.done()) {
    return make_error("RapidJSON refused the text at offset " + std::to_string(reader.GetErrorOffset()));
  }
  return events.take();
}

// ---------------------------------------------------------------------------
// simdjson On-Demand.

namespace od = simdjson::ondemand;

struct SimdjsonReader::Parser {
  od::parser parser;
};

SimdjsonReader::SimdjsonReader() : parser_(std::make_unique<Parser>()) {}
SimdjsonReader::~SimdjsonReader() = default;

namespace {

Result<Workspace> refused(simdjson::error_code error) {
  return make_error(std::string("simdjson refused the text: ") + simdjson::error_message(error));
}

// The text of a value that must be a string; false on anything else.
template <class Value>
bool text_of(Value&& value, std::string_view& out, simdjson::error_code& error) {
  error = std::forward<Value>(value).get_string().get(out);
  return !error;
}

}  // namespace

Result<Workspace> SimdjsonReader::read(std::string_view text, std::size_t allocated) {
  // simdjson may read up to SIMDJSON_PADDING bytes past the text, so the caller's buffer must
  // reach that far: a 1 000-byte text needs allocated of at least 1 000 plus the padding.
  if (allocated < text.size() + simdjson::SIMDJSON_PADDING) return make_error("no room for simdjson's padding");
  od::document doc;
  simdjson::error_code error =
      parser_->parser.iterate(simdjson::padded_string_view(text.data(), text.size(), allocated)).get(doc);
  if (error) return refused(error);
  od::object tables;
  if ((error = doc.get_object().get(tables))) return refused(error);

  Workspace workspace;
  // Declared outside the loops so that its storage is reused from cell to cell.
  std::string cell_key;
  for (auto table_member : tables) {
    std::string_view name;
    if ((error = table_member.unescaped_key().get(name))) return refused(error);
    std::string table_name(name);
    od::object members;
    if ((error = table_member.value().get_object().get(members))) return refused(error);
    TdbTable table;
    for (auto member : members) {
      std::string_view key;
      if ((error = member.unescaped_key().get(key))) return refused(error);
      od::array list;
      // Both table members must be arrays; any other value fails here, before its key is checked.
      if ((error = member.value().get_array().get(list))) return refused(error);
      if (key == "columns") {
        for (auto item : list) {
          od::object fields;
          if ((error = item.get_object().get(fields))) return refused(error);
          TdbColumn& c = table.columns.emplace_back();
          for (auto field : fields) {
            std::string_view k;
            if ((error = field.unescaped_key().get(k))) return refused(error);
            std::string* const slot = k == "name" ? &c.name : k == "col_type" ? &c.col_type
                                    : k == "length" ? &c.length : k == "attribute" ? &c.attribute : nullptr;
            if (slot == nullptr) return make_error("simdjson: unknown column field");
            std::string_view v;
            // text_of fails on a number, boolean, null or nested value, so only strings fill a
            // field.
            if (!text_of(field.value(), v, error)) return refused(error);
            slot->assign(v);
          }
        }
        add_column_keys(table);
      } else if (key == "rows") {
        // The builder writes into table.rows, and each finish closes one row.
        TableRows::Builder build(table.rows);
        for (auto item : list) {
          od::object row;
          if ((error = item.get_object().get(row))) return refused(error);
          for (auto cell : row) {
            std::string_view k;
            if ((error = cell.unescaped_key().get(k))) return refused(error);
            // As the model's own reader fills it: a key's position first.
            const TableRows::Position at = build.position_for(k);
            // As in the RapidJSON reader, only a key without a position is kept, as a copy.
            if (at == TableRows::kNoPosition) cell_key.assign(k);
            std::string_view v;
            if (!text_of(cell.value(), v, error)) return refused(error);
            if (at == TableRows::kNoPosition) {
              build.add_long(cell_key, v);
            } else {
              build.add_at(at, v);
            }
          }
          build.finish();
        }
      } else {
        return make_error("simdjson: unknown table member");
      }
    }
    // A repeated table name keeps the last table.
    workspace.insert_or_assign(std::move(table_name), std::move(table));
  }
  // A place left in the text after the workspace is trailing content.
  if (!doc.current_location().error()) return make_error("simdjson: trailing characters");
  return workspace;
}

std::size_t simdjson_padding() { return simdjson::SIMDJSON_PADDING; }

// The two steps make the preprocessor expand SIMDJSON_BUILTIN_IMPLEMENTATION before # turns it
// into text; a single step would give the macro's own name.
#define TAVIN_BENCH_TEXT2(x) #x
#define TAVIN_BENCH_TEXT(x) TAVIN_BENCH_TEXT2(x)
std::string simdjson_implementation() { return TAVIN_BENCH_TEXT(SIMDJSON_BUILTIN_IMPLEMENTATION); }

}  // namespace tavin::bench
