// Kalvio: read the command line, initialise, create the main window from its description, run
// until it is closed.
#include "app/Darfenst.h"
#include "app/commandline.h"
#include "ui/messagebox.h"
#include "ui/pictures.h"

#include <QTimer>

int main(int argc, char** argv) {
    // 0. The command line: help, version and a wrong call need no window. A folder given is
    //    the current directory from here on, where the window's lists start.
    const kalvio::app::CommandLine commandLine = kalvio::app::readCommandLine(argc, argv);
    if (commandLine.exitCode)
        return *commandLine.exitCode;

    // 1. The platform's modules (the window module has no start-up work of its own).
    kalvio::ui::Application app(argc, argv);
    kalvio::ui::Application::installGermanTranslations();
    app.setWindowIcon(kalvio::ui::applicationIcon());

    // 2. Form1 from its description; being the first window, it is the main window.
    auto* Form1 = new kalvio::app::TForm1;
    Form1->setAttribute(Qt::WA_DeleteOnClose, false);
    Form1->showAsDescribed();

    // A file given opens once the window is up, so that its messages and a password dialog
    // appear over it.
    if (!commandLine.file.isEmpty())
        QTimer::singleShot(0, Form1, [Form1, file = commandLine.file] { kalvio::app::openStartFile(*Form1, file); });

    // 3. The event loop until the main window is closed; then the process ends with 0.
    app.exec();
    delete Form1;
    return 0;
}
