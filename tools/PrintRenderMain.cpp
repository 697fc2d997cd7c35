#include <QGuiApplication>

#include "tools/PrintRender.h"

int main(int argc, char** argv)
{
    // No window: the fonts and the PDF writer need only the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    return quenby::printrender::Main(argc, argv);
}
