/*
 * Sets up the Qt application (high-DPI scale rounding, desktop look, Russian Qt translations if
 * they load, the "windowsvista" style if it exists, a 12-pixel antialiased font) and runs the main
 * window until the event loop ends.
 */
#include "desktoplook.h"
#include "mainwindow.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QStyleFactory>
#include <QTranslator>

int main(int argc, char *argv[])
{
    // The rounding policy has to be set before the QApplication is constructed.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::RoundPreferFloor);
    QApplication app(argc, argv);
    desktoplook::apply();

    QTranslator translator;
    if (translator.load(QStringLiteral(":/translations/qtbase_ru.qm")))
        app.installTranslator(&translator);

    if (QStyle *style = QStyleFactory::create(QStringLiteral("windowsvista")))
        app.setStyle(style);

    QFont font(QStringLiteral("Segoe UI"), 9);
    font.setPixelSize(12);
    font.setStyleStrategy(QFont::PreferAntialias);
    app.setFont(font);

    MainWindow window;
    window.show();
    return app.exec();
}
