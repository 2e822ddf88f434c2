/*
 * About window: fills a link label, a logo scaled from resources and a version line.
 */
#include "contacts.h"
#include "ui_contacts.h"

#include "programversion.h"

#include <QPixmap>

namespace {
const char *const webSite = "https://orven.ru";
const char *const webText = "www.orven.ru";
} // namespace

Contacts::Contacts(QWidget *parent) : QWidget(parent), ui(new Ui::Contacts)
{
    ui->setupUi(this);

    ui->label_web->setTextFormat(Qt::RichText);
    // A rich-text anchor that the system's browser opens, because external links are enabled.
    ui->label_web->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(QLatin1String(webSite), QLatin1String(webText)));
    ui->label_web->setTextInteractionFlags(Qt::TextBrowserInteraction);
    ui->label_web->setOpenExternalLinks(true);

    // Skipped if the resource fails to load. It is scaled to cover the label while keeping its
    // aspect ratio.
    const QPixmap logo(QStringLiteral(":images/Orven_transparent_logo_final.png"));
    if (!logo.isNull())
        ui->label_pixmap->setPixmap(
            logo.scaled(ui->label_pixmap->size(), Qt::KeepAspectRatioByExpanding, Qt::FastTransformation));
}

Contacts::~Contacts()
{
    delete ui;
}

void Contacts::setVersion(int build)
{
    // The build number follows the version text after a dot: build 37 ends the line with ".37".
    ui->label_version->setText(QStringLiteral("Версия ПО %1.%2").arg(version::text()).arg(build));
}

void Contacts::on_pushButton_quit_clicked()
{
    close();
}
