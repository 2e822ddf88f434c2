/*
 * Drives the help window Instruction and the Contacts window as a user would. Topics are found in
 * the tree by their text and clicked through the tree's viewport, then the browser's first line,
 * plain text and HTML are checked. The help tree is expected to hold five groups with thirteen
 * topics, and each data row pairs a topic with its group, its page heading and one fact its page
 * must contain. Clicking a group must leave the page unchanged, and an unknown topic text brings
 * up a fallback page. Both windows keep fixed size limits and are hidden by their quit buttons.
 */
#include "contacts.h"
#include "instruction.h"
#include "programversion.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextList>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// Walks every item in tree order, children included, and returns the first whose column-0 text
// matches exactly. Returns null when none does.
QTreeWidgetItem *findItem(QTreeWidget *tree, const QString &text)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text)
            return *it;
    return nullptr;
}

void click(QTreeWidget *tree, QTreeWidgetItem *item)
{
    // An invalid rect fails the check. QVERIFY here only returns from this helper, so the calling
    // test continues and fails at a later check.
    const QRect r = tree->visualItemRect(item);
    QVERIFY(r.isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
}

QString firstLine(QTextBrowser *browser)
{
    // The page heading is the document's first block.
    return browser->document()->firstBlock().text();
}

} // namespace

class TestHelp : public QObject
{
    Q_OBJECT

private slots:
    void topicShowsItsPage_data();
    void topicShowsItsPage();
    void startPage();
    void groupClickChangesNothing();
    void unknownTopicShowsFallback();
    void windowFixedAndTreeNotCollapsible();
    void quitHidesInstruction();

    void contactsVersion();
    void contactsWindow();
};

// There is one row per topic, thirteen in all, matching the total that
// windowFixedAndTreeNotCollapsible counts. heading must equal the first line exactly, while fact
// only has to occur in the plain text.
void TestHelp::topicShowsItsPage_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("fact");

    QTest::newRow("connection") << "Подключение"
                                << "настройка соединения"
                                << "🔌 Настройка соединения с контроллером"
                                << "Адрес контроллера выставленный DIP-переключателями должен быть отличен от 0";
    QTest::newRow("search") << "Подключение"
                            << "поиск устройств"
                            << "🔍 Широковещательный поиск устройств"
                            << "На линии RS-485 должен находиться ТОЛЬКО ОДИН контроллер";
    QTest::newRow("baud") << "Подключение"
                          << "изменение скорости"
                          << "⚡ Изменение скорости обмена по RS-485"
                          << "Программа ожидает подтверждения от контроллера на новой скорости в течение 3 секунд";
    QTest::newRow("register") << "Назначение адресов:"
                              << "регистрация серийных номеров"
                              << "📝 Регистрация серийных номеров светильников"
                              << "Разделен на 4 блока по 4 символа (пример: 1A3F 5B2C 8D4E 7F6A)";
    QTest::newRow("unregister")
        << "Назначение адресов:"
        << "удаление серийных номеров"
        << "🗑️ Удаление серийных номеров"
        << "Удаление светильника не влияет на физическое устройство, только на его запись в памяти контроллера";
    QTest::newRow("group create") << "Управление группами"
                                  << "создание групп"
                                  << "👥 Создание групп светильников"
                                  << "Каждый светильник может входить только в одну группу";
    QTest::newRow("group edit")
        << "Управление группами"
        << "редактирование групп"
        << "✏️ Редактирование групп светильников"
        << "Двойное нажатие левой кнопкой мыши по группе в основном окне включает/выключает освещение";
    QTest::newRow("binding create") << "Конфигурация привязок"
                                    << "создание привязок"
                                    << "🔗 Создание привязок групп к тревожным входам"
                                    << "Одна группа может быть привязана только к одному входу";
    QTest::newRow("binding edit") << "Конфигурация привязок"
                                  << "редактирование привязок"
                                  << "⚙️ Редактирование привязок групп"
                                  << "Привязки работают даже без подключения к ПК";
    QTest::newRow("save") << "Системные настройки"
                          << "сохранение файла"
                          << "💾 Сохранение конфигурации в файл"
                          << "Параметры групп и привязки к тревожным входам";
    QTest::newRow("load") << "Системные настройки"
                          << "загрузка файла"
                          << "📂 Загрузка конфигурации из файла"
                          << "Текущая конфигурация будет полностью заменена на загруженную из файла";
    QTest::newRow("reset") << "Системные настройки"
                           << "сброс в заводские настройки"
                           << "🔄 Сброс в заводские настройки"
                           << "Адрес контроллера, установленный DIP-переключателями";
    QTest::newRow("firmware") << "Системные настройки"
                              << "обновление прошивки"
                              << "⬆️ Обновление прошивки контроллера"
                              << "Прерывание процесса приведет к необратимому повреждению встроенного ПО.";
}

void TestHelp::topicShowsItsPage()
{
    QFETCH(QString, group);
    QFETCH(QString, topic);
    QFETCH(QString, heading);
    QFETCH(QString, fact);

    Instruction w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *tree = w.findChild<QTreeWidget *>("treeWidget");
    auto *browser = w.findChild<QTextBrowser *>("textBrowser");
    QVERIFY(tree && browser);

    QTreeWidgetItem *item = findItem(tree, topic);
    QVERIFY(item);
    // A topic must sit under a group, not at the top level.
    QVERIFY(item->parent());
    QCOMPARE(item->parent()->text(0), group);

    click(tree, item);
    QCOMPARE(firstLine(browser), heading);
    const QString text = browser->toPlainText();
    QVERIFY2(text.contains(fact), qPrintable(topic));
    // A page of 700 characters or fewer fails, and its size is put into the failure message.
    QVERIFY2(text.size() > 700, qPrintable(QString::number(text.size())));

    // Page style: h2 heading, numbered steps, at least one note box.
    const QString html = browser->toHtml();
    // The page HTML must contain the colour #2c3e50 and the 📋 marker.
    QVERIFY(html.contains("#2c3e50"));
    QVERIFY(html.contains("📋"));
    int steps = 0;
    // Each item of a decimal-numbered list is its own text block, so counting those blocks counts
    // the steps. At least four are required.
    for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next())
        if (b.textList() && b.textList()->format().style() == QTextListFormat::ListDecimal)
            ++steps;
    QVERIFY2(steps >= 4, qPrintable(QString::number(steps)));
}

void TestHelp::startPage()
{
    // The window is never shown here: the start page must already be in place after construction.
    Instruction w;
    auto *browser = w.findChild<QTextBrowser *>("textBrowser");
    QCOMPARE(firstLine(browser), QStringLiteral("Инструкция по эксплуатации"));
    const QString text = browser->toPlainText();
    QVERIFY(text.contains("Выберите пункт в дереве меню для просмотра соответствующей инструкции"));
    for (const char *s : {"Подключение", "Назначение адресов", "Управление группами", "Конфигурация привязок",
                          "Системные настройки", "Готов к работе!", "Начните с выбора пункта меню."})
        QVERIFY2(text.contains(QString::fromUtf8(s)), s);
    QCOMPARE(w.windowTitle(), QStringLiteral("Инструкция"));
    QVERIFY(!w.isModal());
}

void TestHelp::groupClickChangesNothing()
{
    Instruction w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *tree = w.findChild<QTreeWidget *>("treeWidget");
    auto *browser = w.findChild<QTextBrowser *>("textBrowser");

    // A topic page is opened first, so any change caused by a group click is visible against
    // "before".
    click(tree, findItem(tree, "загрузка файла"));
    const QString before = browser->toHtml();

    QCOMPARE(tree->topLevelItemCount(), 5);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *g = tree->topLevelItem(i);
        // Groups must not be selectable. Both a mouse click and a direct handleTreeItemClicked
        // call with the group must leave the HTML unchanged.
        QVERIFY(!(g->flags() & Qt::ItemIsSelectable));
        click(tree, g);
        w.handleTreeItemClicked(g, 0);
        QCOMPARE(browser->toHtml(), before);
    }
}

void TestHelp::unknownTopicShowsFallback()
{
    Instruction w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *tree = w.findChild<QTreeWidget *>("treeWidget");
    auto *browser = w.findChild<QTextBrowser *>("textBrowser");

    QTreeWidgetItem *item = findItem(tree, "создание групп");
    // Changing only the first letter's case makes the lookup miss, which brings up the fallback
    // text.
    item->setText(0, "Создание групп"); // lookup is case-sensitive
    click(tree, item);
    QCOMPARE(browser->toPlainText(), QStringLiteral("Описание раздела\nИнформация будет добавлена..."));
}

void TestHelp::windowFixedAndTreeNotCollapsible()
{
    Instruction w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Equal minimum and maximum sizes fix the size, so resizing to 900×900 is clamped back to
    // 700×600.
    QCOMPARE(w.minimumSize(), QSize(700, 600));
    QCOMPARE(w.maximumSize(), QSize(700, 600));
    w.resize(900, 900);
    QCOMPARE(w.size(), QSize(700, 600));

    auto *tree = w.findChild<QTreeWidget *>("treeWidget");
    QVERIFY(tree->isHeaderHidden());
    QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Функции"));
    QVERIFY(!tree->rootIsDecorated());
    QVERIFY(tree->maximumWidth() <= 235);

    int topics = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *g = tree->topLevelItem(i);
        const QRect r = tree->visualItemRect(g);
        // In a default tree, a double click or the Left key would collapse an expanded item. Every
        // group must still be expanded after both.
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, r.center());
        QTest::keyClick(tree->viewport(), Qt::Key_Left);
        QVERIFY2(g->isExpanded(), qPrintable(g->text(0)));
        topics += g->childCount();
    }
    // Five groups were counted above and thirteen topics are expected here, one per data row of
    // topicShowsItsPage.
    QCOMPARE(topics, 13);
}

void TestHelp::quitHidesInstruction()
{
    Instruction w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *tree = w.findChild<QTreeWidget *>("treeWidget");
    auto *browser = w.findChild<QTextBrowser *>("textBrowser");
    click(tree, findItem(tree, "поиск устройств"));
    // Quit hides the window without resetting it: shown again, it still displays the search page.
    QTest::mouseClick(w.findChild<QPushButton *>("pushButton_QUIT"), Qt::LeftButton);
    QVERIFY(!w.isVisible());
    w.show();
    QCOMPARE(firstLine(browser), QStringLiteral("🔍 Широковещательный поиск устройств"));
}

void TestHelp::contactsVersion()
{
    Contacts w;
    // The number passed becomes the third part after version::major and version::minor. A second
    // call replaces it rather than adding to the text.
    w.setVersion(82);
    auto *label = w.findChild<QLabel *>("label_version");
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Версия ПО %1.%2.82").arg(version::major).arg(version::minor));
    w.setVersion(83);
    QCOMPARE(label->text(), QStringLiteral("Версия ПО %1.%2.83").arg(version::major).arg(version::minor));
}

void TestHelp::contactsWindow()
{
    Contacts w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Контакты"));
    QCOMPARE(w.windowModality(), Qt::ApplicationModal);
    QCOMPARE(w.minimumSize(), QSize(250, 300));
    QCOMPARE(w.maximumSize(), QSize(320, 380));

    auto *logo = w.findChild<QLabel *>("label_pixmap");
    QVERIFY(logo);
    const QPixmap pix = logo->pixmap();
    QVERIFY(!pix.isNull());
    // The logo's shorter side must be 100 pixels, whatever its aspect ratio.
    QCOMPARE(qMin(pix.width(), pix.height()), 100);

    auto *web = w.findChild<QLabel *>("label_web");
    QVERIFY(web->openExternalLinks());
    // The link label must open links itself, and its text must hold an http anchor.
    QVERIFY(web->text().contains("<a href=\"http"));
    for (const char *name : {"label_company", "label_rights"})
        QVERIFY2(!w.findChild<QLabel *>(name)->text().isEmpty(), name);
    // Every QLabel, the logo included, must be centred.
    for (QLabel *l : w.findChildren<QLabel *>())
        QCOMPARE(l->alignment(), Qt::AlignCenter);

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Resizes beyond the limits are clamped to 320×380 and 250×300.
    w.resize(1000, 1000);
    QCOMPARE(w.size(), QSize(320, 380));
    w.resize(10, 10);
    QCOMPARE(w.size(), QSize(250, 300));

    auto *quit = w.findChild<QPushButton *>("pushButton_quit");
    QCOMPARE(quit->text(), QStringLiteral("Выход"));
    QTest::mouseClick(quit, Qt::LeftButton);
    QVERIFY(!w.isVisible());
}

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
