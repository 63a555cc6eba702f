// Measures what the user waits for: the first painted window, a table's first painted rows
// after clicking it (1,000 and 1,000,000 records), and the jump to the last record.
#include "app/Darfenst.h"
#include "engine/tables/tables.h"
#include "ui/messagebox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QScrollBar>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A dBASE III table with ID N(10), NAME C(30), BETRAG N(12,2), written directly.
void writeDbf(const QString& path, int records) {
    struct F { const char* name; char type; int len, dec; };
    const F fields[] = {{"ID", 'N', 10, 0}, {"NAME", 'C', 30, 0}, {"BETRAG", 'N', 12, 2}};
    const int nf = 3;
    const int headerSize = 32 + 32 * nf + 1;
    const int recSize = 1 + 10 + 30 + 12;
    std::vector<unsigned char> h(size_t(headerSize), 0);
    h[0] = 0x03; h[1] = 124; h[2] = 1; h[3] = 1;
    std::memcpy(&h[4], &records, 4);
    h[8] = headerSize & 0xff; h[9] = headerSize >> 8;
    h[10] = recSize & 0xff; h[11] = recSize >> 8;
    for (int i = 0; i < nf; ++i) {
        unsigned char* d = &h[size_t(32 + 32 * i)];
        std::strncpy(reinterpret_cast<char*>(d), fields[i].name, 11);
        d[11] = static_cast<unsigned char>(fields[i].type);
        d[16] = static_cast<unsigned char>(fields[i].len);
        d[17] = static_cast<unsigned char>(fields[i].dec);
    }
    h[size_t(headerSize - 1)] = 0x0D;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(reinterpret_cast<const char*>(h.data()), qint64(h.size()));
    std::vector<char> buf;
    buf.reserve(size_t(recSize) * 4096);
    char rec[64];
    for (int r = 0; r < records; ++r) {
        std::snprintf(rec, sizeof rec, " %10d%-30s%12.2f", r + 1, ("Datensatz Nr. " + std::to_string(r + 1)).c_str(), (r % 10000) / 100.0);
        buf.insert(buf.end(), rec, rec + recSize);
        if (buf.size() >= size_t(recSize) * 4096) {
            f.write(buf.data(), qint64(buf.size()));
            buf.clear();
        }
    }
    buf.push_back(0x1A);
    f.write(buf.data(), qint64(buf.size()));
}

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

double waitPainted(QWidget* w, QElapsedTimer& t) {
    PaintWatch watch;
    w->installEventFilter(&watch);
    while (!watch.painted && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();  // the paint that was asked for has run
    w->removeEventFilter(&watch);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QElapsedTimer total;
    total.start();
    QTemporaryDir dir;
    const QString folder = dir.path();
    QDir::setCurrent(folder);

    kalvio::ui::Application app(argc, argv);
    kalvio::ui::Application::installGermanTranslations();
    QElapsedTimer t;
    t.start();
    auto* form = new kalvio::app::TForm1;
    form->showAsDescribed();
    const double startup = waitPainted(form->ui().Panel2, t);
    std::printf("start-up to first painted window: %.1f ms (process start incl. QApplication: %.1f ms)\n", startup,
                double(total.nsecsElapsed()) / 1e6);

    QElapsedTimer gen;
    gen.start();
    writeDbf(folder + QStringLiteral("/SMALL.DBF"), 1000);
    writeDbf(folder + QStringLiteral("/MILLION.DBF"), 1000000);
    std::printf("(writing the test tables took %.0f ms)\n", double(gen.nsecsElapsed()) / 1e6);

    auto openAndPaint = [&](const QString& name) {
        form->ui().Edit1->setText(form->ui().FileListBox1->mask());
        QCoreApplication::processEvents();
        QElapsedTimer o;
        o.start();
        form->ui().Edit1->setText(name);  // what a click in the file list does
        double ms = waitPainted(form->ui().DBGrid1->viewport(), o);
        return ms;
    };
    for (int round = 0; round < 3; ++round) {
        double small = openAndPaint(QStringLiteral("SMALL.DBF"));
        double million = openAndPaint(QStringLiteral("MILLION.DBF"));
        std::printf("round %d: open and paint first rows: 1,000 records %.1f ms, 1,000,000 records %.1f ms (rows %d)\n",
                    round + 1, small, million, form->ui().DBGrid1->model()->rowCount());
    }
    // The engine alone, for comparison: open, count, read the first 40 records.
    for (const char* name : {"SMALL.DBF", "MILLION.DBF"}) {
        QElapsedTimer e;
        e.start();
        auto table = kalvio::openTable(folder.toStdString(), name);
        uint64_t n = table->recordCount();
        kalvio::Record rec;
        for (uint64_t i = 0; i < 40 && i < n; ++i)
            table->readRecord(i, rec);
        std::printf("engine alone: open %s, count and read 40 records: %.1f ms\n", name, double(e.nsecsElapsed()) / 1e6);
    }
    // Jump to the last record with the navigator's "last" button.
    QElapsedTimer j;
    j.start();
    form->ui().DBNavigator1->click(kalvio::data::NavButton::Last);
    double jump = waitPainted(form->ui().DBGrid1->viewport(), j);
    std::printf("jump to the last of 1,000,000 records and paint: %.1f ms (current row %d)\n", jump,
                form->ui().DBGrid1->currentIndex().row());
    QElapsedTimer k;
    k.start();
    form->ui().DBNavigator1->click(kalvio::data::NavButton::First);
    double back = waitPainted(form->ui().DBGrid1->viewport(), k);
    std::printf("back to the first record and paint: %.1f ms\n", back);
    QElapsedTimer s;
    s.start();
    form->ui().DBGrid1->verticalScrollBar()->setValue(500000);
    double mid = waitPainted(form->ui().DBGrid1->viewport(), s);
    std::printf("scroll bar to the middle and paint: %.1f ms\n", mid);
    delete form;
    return 0;
}
