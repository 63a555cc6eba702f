#pragma once
// What the data tests share: a keyed and an unkeyed table in memory, a table data set over one,
// a data source bound to it, and a link that writes down every event a view would see.
#include "data/datasource.h"
#include "data/tabledataset.h"
#include "support/memory_table.h"
#include <optional>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kalvio::testing {

using namespace kalvio::data;

// Writes down what a view (link) and the OnStateChange handler of its source see, in order.
class Recorder : public DataLink {
public:
    std::vector<std::string> events;

    void stateChanged(DataSetState o, DataSetState n) override
    {
        events.push_back(std::string("state ") + stateName(o) + ">" + stateName(n));
    }
    void dataSetScrolled(int64_t d) override { events.push_back("scroll " + std::to_string(d)); }
    void dataSetChanged(bool center) override { events.push_back(center ? "data center" : "data"); }
    void recordChanged(const Field* f) override { events.push_back("field " + (f ? f->name() : std::string("*"))); }
    void layoutChanged() override { events.push_back("layout"); }
    void updateData() override
    {
        ++updateDataCalls;
        if (pending) {
            auto [field, text] = *pending;
            pending.reset();
            dataSet()->setFieldText(field, text);
        }
    }
    // A cell editor's text that the view writes into the buffer when asked to (before a post).
    std::optional<std::pair<size_t, std::string>> pending;
    int updateDataCalls = 0;

    // Only the state changes, as "Browse", "Inactive", ...
    std::vector<std::string> states() const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("state ", 0) == 0)
                out.push_back(e.substr(e.find('>') + 1));
        return out;
    }
    void clear() { events.clear(); }
};

// Fields of the test table: Nr (Long, the key when keyed), Name (Alpha), Betrag (Number),
// Bezahlt (Logical), Notiz (Memo).
inline std::vector<FieldDef> testFields()
{
    std::vector<FieldDef> f(5);
    f[0].name = "Nr";
    f[0].type = FieldType::Long;
    f[1].name = "Name";
    f[1].type = FieldType::Alpha;
    f[1].size = 20;
    f[2].name = "Betrag";
    f[2].type = FieldType::Number;
    f[3].name = "Bezahlt";
    f[3].type = FieldType::Logical;
    f[4].name = "Notiz";
    f[4].type = FieldType::Memo;
    return f;
}

// Records Nr = 10, 20, ..., 10*n with Name "N<nr>".
inline std::shared_ptr<MemoryTable> makeTable(size_t n, size_t keyFields = 1, bool readOnly = false)
{
    auto t = std::make_shared<MemoryTable>(testFields(), keyFields, readOnly);
    for (size_t i = 1; i <= n; ++i)
        t->add({Value(int64_t(i * 10)), Value("N" + std::to_string(i * 10)), Value(double(i) / 2), Value(i % 2 == 0),
                i % 3 == 0 ? Value(BlobStub{12}) : Value()});
    return t;
}

// Sets a table data set up to open `t` (for any folder and name).
inline void useTable(TableDataSet& ds, std::shared_ptr<MemoryTable> t)
{
    ds.setTableOpener([t](const std::string&, const std::string&, const OpenOptions&) {
        return std::make_unique<SharedTable>(t);
    });
}

// A table data set "Table1" over an in-memory table, bound to "DataSource1" with a recorder.
struct Env {
    std::shared_ptr<MemoryTable> mem;
    TableDataSet table;
    DataSource source;
    Recorder view;
    std::vector<std::string> handler;  // states seen by OnStateChange

    explicit Env(size_t n = 5, size_t keyFields = 1, bool readOnly = false) : mem(makeTable(n, keyFields, readOnly))
    {
        table.setName("Table1");
        source.setName("DataSource1");
        table.setDatabaseName("/daten");
        table.setTableName("BUCHUNG.DB");
        useTable(table, mem);
        view.setDataSource(&source);
        source.onStateChange = [this](DataSource& s) {
            handler.push_back(stateName(s.state()));
            view.events.push_back(std::string("OnStateChange ") + stateName(s.state()));
        };
        source.setDataSet(&table);
    }
    void clear()
    {
        view.clear();
        handler.clear();
    }
    int64_t nr() { return table.field(0).value().asInt(); }
};

} // namespace kalvio::testing
