/*
 * Reads Intel HEX text into address-keyed segments of a FirmwareImage and flattens an image into
 * one array. readHexData splits the text into lines and passes each one to HexReader. The reader
 * checks the record, keeps the extended base address, and grows an open segment while data records
 * follow on one another. Any other data record stores the open segment and opens a new one. finish
 * stores the last segment and rejects a file with no EOF record, no data, or overlapping segments
 * that disagree. The first failed check sets an error message and ends the read.
 */
#include "hexfile.h"

#include "firmwareconstants.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <vector>

using namespace FirmwareConstants;

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Hex digits of text from index 1 paired from the end; other characters skipped.
QByteArray decodeHex(const QByteArray &text)
{
    // Index 0 is the ':' checked by readLine. When the digit count is odd, the first digit becomes
    // a byte on its own: "1A2" gives 0x01, 0xA2. The length check in readLine then rejects such a
    // line.
    QByteArray digits;
    digits.reserve(text.size());
    for (qsizetype i = 1; i < text.size(); ++i) {
        const int d = hexDigit(text.at(i));
        if (d >= 0)
            digits.append(char(d));
    }
    QByteArray bytes;
    bytes.reserve(digits.size() / 2 + 1);
    qsizetype i = 0;
    if (digits.size() % 2 != 0)
        bytes.append(digits.at(i++));
    for (; i + 1 < digits.size(); i += 2)
        bytes.append(char((digits.at(i) << 4) | digits.at(i + 1)));
    return bytes;
}

QString hex8(quint64 value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString conflictText(quint64 address)
{
    return QStringLiteral("Данные по адресу 0x%1 заданы в файле дважды с разным содержимым — "
                          "файл повреждён")
        .arg(hex8(address));
}

class HexReader
{
public:
    bool readLine(const QByteArray &line, qint64 lineNo);
    bool finish();

    FirmwareImage result;
    bool endOfFile = false;

private:
    bool fail(const QString &error)
    {
        result.ok = false;
        result.error = error;
        return false;
    }
    bool storeOpenSegment();

    quint32 base = 0;
    bool segmentOpen = false;
    quint32 openStart = 0;
    QByteArray openData;
};

bool HexReader::readLine(const QByteArray &line, qint64 lineNo)
{
    if (!line.startsWith(':'))
        return fail(QStringLiteral("Строка %1: отсутствует стартовый символ ':' — файл повреждён "
                                   "или это не Intel HEX")
                        .arg(lineNo));

    const QByteArray bytes = decodeHex(line);
    // The shortest record has count, two offset bytes, type and checksum, which is 5 bytes. All
    // bytes including the checksum must sum to 0 modulo 256. For ":020000040800F2", 02 + 04 + 08 +
    // F2 = 0x100, which wraps to 0.
    if (bytes.size() < 5)
        return fail(QStringLiteral("Строка %1: слишком короткая строка данных").arg(lineNo));
    const int count = quint8(bytes.at(0));
    if (count + 5 != bytes.size())
        return fail(QStringLiteral("Строка %1: заявленная длина данных не совпадает с фактической").arg(lineNo));
    quint8 sum = 0;
    for (char b : bytes)
        sum = quint8(sum + quint8(b));
    if (sum != 0)
        return fail(QStringLiteral("Строка %1: неверная контрольная сумма строки — файл повреждён").arg(lineNo));

    const quint32 offset = (quint32(quint8(bytes.at(1))) << 8) | quint8(bytes.at(2));
    const quint8 type = quint8(bytes.at(3));
    const QByteArray data = bytes.mid(4, count);

    switch (type) {
    case 0x00: {
        if (data.isEmpty())
            return true; // carries nothing
        // The address is computed in 64 bits and must lie in [kFlashStart, kFlashEnd), with the
        // end exclusive.
        const quint64 start = quint64(base) + offset;
        const quint64 end = start + quint64(data.size());
        if (start < kFlashStart || end > kFlashEnd)
            return fail(QStringLiteral("Строка %1: данные по адресу 0x%2 лежат вне флеш-памяти "
                                       "контроллера (0x%3–0x%4) — это не файл прошивки ОРВЕН-К, "
                                       "либо файл повреждён")
                            .arg(lineNo)
                            .arg(hex8(start), hex8(kFlashStart), hex8(kFlashEnd - 1)));
        // A record is appended only when it starts exactly where the open segment ends. A gap, or
        // a record going backwards, opens a new segment.
        if (segmentOpen && quint64(openStart) + quint64(openData.size()) == start) {
            openData.append(data);
            return true;
        }
        if (!storeOpenSegment())
            return false;
        segmentOpen = true;
        openStart = quint32(start);
        openData = data;
        return true;
    }
    case 0x01:
        // Lines after the EOF record are still read and checked.
        endOfFile = true;
        return true;
    case 0x02:
    case 0x04: {
        if (data.size() < 2)
            return fail(QStringLiteral("Строка %1: в записи адреса меньше двух байт данных").arg(lineNo));
        const quint32 value = (quint32(quint8(data.at(0))) << 8) | quint8(data.at(1));
        // Only the first two data bytes are used. The data 0x0800 gives base 0x08000000 as type 04
        // and 0x8000 as type 02.
        base = type == 0x02 ? value * 16 : value << 16;
        return true;
    }
    // The start-address record is accepted and ignored.
    case 0x05:
        return true;
    default:
        return fail(QStringLiteral("Строка %1: неизвестный тип записи 0x%2")
                        .arg(lineNo)
                        .arg(uint(type), 2, 16, QLatin1Char('0')));
    }
}

// A segment stored earlier at the same start is kept where it is longer;
// the bytes both hold must agree.
bool HexReader::storeOpenSegment()
{
    // When two segments share a start and disagree, the error names the first differing address: a
    // mismatch at i = 3 of a segment at 0x08000100 reports 0x08000103.
    if (!segmentOpen)
        return true;
    segmentOpen = false;
    auto it = result.segments.find(openStart);
    if (it == result.segments.end()) {
        result.segments.insert(openStart, openData);
    } else {
        const qsizetype common = qMin(it->size(), openData.size());
        for (qsizetype i = 0; i < common; ++i) {
            if (it->at(i) != openData.at(i))
                return fail(conflictText(quint64(openStart) + quint64(i)));
        }
        if (openData.size() > it->size())
            *it = openData;
    }
    openData.clear();
    return true;
}

bool HexReader::finish()
{
    if (!storeOpenSegment())
        return false;
    if (!endOfFile)
        return fail(QStringLiteral("В файле отсутствует запись EOF — файл обрублен или неполный"));
    if (result.segments.isEmpty())
        return fail(QStringLiteral("Файл не содержит данных прошивки"));

    // Overlapping segments must agree byte for byte. All of them lie in the
    // flash, so the span is at most its size.
    const quint64 base = result.segments.firstKey();
    // Segments are visited by ascending start. Each byte is written by the first segment that
    // covers it and compared by every later one. Overlaps that agree pass, and the segments
    // themselves stay as stored.
    quint64 end = base;
    for (auto it = result.segments.cbegin(); it != result.segments.cend(); ++it)
        end = qMax(end, quint64(it.key()) + quint64(it->size()));
    std::vector<char> flat(end - base);
    std::vector<bool> covered(end - base, false);
    for (auto it = result.segments.cbegin(); it != result.segments.cend(); ++it) {
        const quint64 at = it.key() - base;
        for (qsizetype i = 0; i < it->size(); ++i) {
            const char b = it->at(i);
            if (covered[at + i] && flat[at + i] != b)
                return fail(conflictText(it.key() + quint64(i)));
            flat[at + i] = b;
            covered[at + i] = true;
        }
    }

    result.ok = true;
    return true;
}

} // namespace

FirmwareImage readHexData(const QByteArray &text)
{
    HexReader reader;
    qint64 lineNo = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        // A line ends at CR, LF or CR LF.
        qsizetype end = pos;
        // A CR LF pair is one break, but "\n\r" ends two lines. Empty lines are skipped and still
        // counted, so lineNo follows the file's line breaks.
        while (end < text.size() && text.at(end) != '\n' && text.at(end) != '\r')
            ++end;
        const QByteArray line = text.mid(pos, end - pos).trimmed();
        pos = end + 1;
        if (end + 1 < text.size() && text.at(end) == '\r' && text.at(end + 1) == '\n')
            ++pos;
        ++lineNo;
        if (line.isEmpty())
            continue;
        // The first failing line ends the read. The result of finish is not needed here, because
        // it is stored in reader.result.
        if (!reader.readLine(line, lineNo))
            return reader.result;
    }
    reader.finish();
    return reader.result;
}

FirmwareImage readHexFile(const QString &path)
{
    FirmwareImage result;
    // A pipe or a device would block the read or never end.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        result.error = QStringLiteral("Выбранный путь не является обычным файлом");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Не удалось открыть файл для чтения");
        return result;
    }
    // Checked again after opening, because the first check passes a path that did not exist at
    // that moment.
    if (file.isSequential()) {
        result.error = QStringLiteral("Выбранный путь не является обычным файлом");
        return result;
    }
    // Reading one byte past the limit tells an over-size file apart from one exactly at the limit
    // without reading all of it. The message reports the file's full size.
    const QByteArray text = file.read(kMaxHexFileSize + 1);
    if (text.size() > kMaxHexFileSize) {
        result.error = QStringLiteral("Файл слишком велик для прошивки контроллера: %1 байт, допустимо не более %2")
                           .arg(file.size())
                           .arg(kMaxHexFileSize);
        return result;
    }
    return readHexData(text);
}

QByteArray buildFlatImage(const FirmwareImage &image, quint32 &baseAddress)
{
    baseAddress = 0;
    if (image.segments.isEmpty())
        return QByteArray();
    const quint64 base = image.segments.firstKey();
    quint64 end = base;
    for (auto it = image.segments.cbegin(); it != image.segments.cend(); ++it)
        end = qMax(end, quint64(it.key()) + quint64(it->size()));
    if (end - base > kFlashSize)
        return QByteArray();

    // Segments are copied by ascending start, so a later one overwrites an overlap. For example,
    // 16 bytes at 0x08000000 and 8 at 0x08000020 give 0x28 bytes, with offsets 0x10 to 0x1F left
    // as 0xFF.
    QByteArray flat(qsizetype(end - base), char(0xFF));
    for (auto it = image.segments.cbegin(); it != image.segments.cend(); ++it) {
        if (!it->isEmpty())
            memcpy(flat.data() + (it.key() - base), it->constData(), size_t(it->size()));
    }
    baseAddress = quint32(base);
    return flat;
}
