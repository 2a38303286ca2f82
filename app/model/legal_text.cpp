#include "app/model/legal_text.h"

#include "app/core/pystr.h"

#include <unicode/uchar.h>

#include <utility>

namespace app {

// The terms follow the rules for the maintenance and repair of motor vehicles,
// consumer protection (no clause takes a right away from the client; the client
// is warned when refusing a recommended work), the civil code (the car is handed
// out after payment; what happens when nobody collects it) and the personal
// data law. The three days of clause 11 are an example for the workshop to edit.
constexpr char EXTENDED_AGREEMENT[] =
    "УСЛОВИЯ ВЫПОЛНЕНИЯ РАБОТ\n"
    "1. Заказчик ознакомлен и согласен с перечнем работ, запасных частей, материалов и их стоимостью. Работы и запчасти, не указанные в заказ-наряде, выполняются и устанавливаются только с согласия Заказчика, в том числе полученного по телефону или в мессенджере.\n"
    "2. Неисправности, которые нельзя обнаружить без разборки, могут выявиться в ходе работ. Исполнитель сообщает о них Заказчику и продолжает работы только с его согласия; если связаться с Заказчиком не удалось, работы приостанавливаются.\n"
    "3. Согласованные работы по диагностике и разборке оплачиваются и в случае отказа Заказчика от дальнейшего ремонта.\n"
    "4. При разборке изношенные, прикипевшие или повреждённые коррозией крепёжные и другие детали могут разрушиться. Их замена выполняется с согласия Заказчика и за его счёт.\n"
    "5. На запасные части и материалы, предоставленные Заказчиком, гарантия Исполнителя не распространяется. Исполнитель не отвечает за недостатки работ, вызванные недостатками таких запчастей и материалов, которые нельзя было выявить при их осмотре.\n"
    "6. Рекомендации мастера, указанные в заказ-наряде, доведены до Заказчика. Если Заказчик отказался от рекомендованных работ, Исполнитель не отвечает за неисправности и последствия, вызванные их невыполнением (ст. 36 Закона «О защите прав потребителей»).\n"
    "7. Гарантия распространяется на выполненные работы и установленные Исполнителем запчасти и не действует при нарушении правил эксплуатации, ДТП, вмешательстве третьих лиц в отремонтированный узел, а также на естественный износ.\n"
    "8. Заказчик согласен на пробную поездку сотрудника Исполнителя для диагностики и проверки качества работ.\n"
    "9. Документы, деньги и ценные вещи Заказчик забирает из автомобиля. Вещи, не указанные при приёме автомобиля, Исполнитель на хранение не принимает.\n"
    "10. Заменённые детали выдаются Заказчику по его требованию при получении автомобиля; невостребованные детали утилизируются.\n"
    "11. Заказчик забирает автомобиль в течение 3 дней после уведомления о готовности. Автомобиль выдаётся после оплаты работ (ст. 712 ГК РФ). При неявке Заказчика Исполнитель действует в порядке ст. 738 ГК РФ.\n"
    "12. Заказчик даёт согласие на обработку персональных данных (ФИО, телефон, сведения об автомобиле) для исполнения заказа, связи по нему и напоминаний об обслуживании (152-ФЗ).\n"
    "Автомобиль получил. Работы выполнены в полном объёме, комплектность и внешний вид автомобиля проверены, претензий по объёму и видимому качеству работ не имею. С условиями выполнения работ и гарантии ознакомлен и согласен.";

constexpr char SHORT_AGREEMENT[] =
    "С перечнем работ, запчастей и стоимостью согласен. Автомобиль принят, претензий по выполненным работам не имею.";

namespace {

bool is_line_break(char32_t c) {
    switch (c) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

}  // namespace

QStringList agreement_lines(QStringView text) {
    QStringList lines;
    auto take = [&](qsizetype from, qsizetype to) {
        QString line = py_strip(text.mid(from, to - from));
        if (!line.isEmpty()) lines.append(line);
    };
    qsizetype start = 0;
    // Every break character is in the Basic Multilingual Plane, so walking UTF-16
    // units cannot split a surrogate pair.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!is_line_break(text[i].unicode())) continue;
        take(start, i);
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    take(start, text.size());
    return lines;
}

bool is_upper_line(QStringView line) {
    bool cased = false;
    for (char32_t c : line.toUcs4()) {
        // Derived case properties, so that letter-like signs such as Roman
        // numerals and ordinal indicators count with their case as well.
        if (u_hasBinaryProperty(UChar32(c), UCHAR_LOWERCASE) || u_istitle(UChar32(c))) return false;
        if (u_hasBinaryProperty(UChar32(c), UCHAR_UPPERCASE)) cased = true;
    }
    return cased;
}

bool is_clause_line(QStringView line) {
    const QList<uint> cps = line.toUcs4();
    qsizetype i = 0;
    while (i < cps.size() && py_decimal_value(cps[i]) >= 0) ++i;
    return i > 0 && i < cps.size() && (cps[i] == '.' || cps[i] == ')');
}

AgreementShape split_agreement(QStringView text) {
    AgreementShape shape;
    QStringList lines = agreement_lines(text);
    if (!lines.isEmpty() && is_upper_line(lines.front())) shape.title = lines.takeFirst();
    for (QString& line : lines) (is_clause_line(line) ? shape.clauses : shape.acceptance).append(std::move(line));
    return shape;
}

}  // namespace app
