// The access-code format: normalising and grouping what is typed or pasted, the count without dashes,
// and the code field's formatter, which puts the cursor at the end whatever the edit was.

#include <QTest>

#include "client/lib/features/auth/access_key.hpp"
#include "client/lib/features/auth/access_key_input_formatter.hpp"

using namespace velmo::client;

class AccessKeyTest : public QObject {
  Q_OBJECT

 private slots:
  void format_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty stays empty") << "" << "";
    QTest::newRow("three stay one group") << "ab1" << "AB1";
    QTest::newRow("four, no dash after") << "abcd" << "ABCD";
    QTest::newRow("five: a dash and one") << "abcd5" << "ABCD-5";
    QTest::newRow("sixteen lower case") << "abcd1234efgh5678" << "ABCD-1234-EFGH-5678";
    QTest::newRow("more than sixteen keeps the first") << "ABCD1234EFGH5678XYZ9" << "ABCD-1234-EFGH-5678";
    QTest::newRow("pasted with spaces and dashes") << " ab cd-12 34--efgh 5678 " << "ABCD-1234-EFGH-5678";
    QTest::newRow("dashes set anew") << "A-BCDE-FGH" << "ABCD-EFGH";
    QTest::newRow("punctuation dropped") << "ab.cd,12;34!" << "ABCD-1234";
    QTest::newRow("Cyrillic dropped, also look-alikes") << u"АВСDЕ12"_qs << "D12";
    // Upper case first, as Unicode maps it: ß becomes SS, which is kept.
    QTest::newRow("letters outside A-Z dropped") << u"äöüßÅ9x"_qs << "SS9X";
    QTest::newRow("full-width digits dropped") << u"１２ab"_qs << "AB";
    QTest::newRow("a dash left at the end goes") << "ABCD-" << "ABCD";
    QTest::newRow("invalid after sixteen valid ignored") << "ABCD1234EFGH5678-??" << "ABCD-1234-EFGH-5678";
  }

  void format() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QCOMPARE(formatAccessKey(typed), shown);
    QCOMPARE(formatAccessKey(shown), shown);  // a formatted code is a fixed point
  }

  void charCount_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("complete");
    QTest::newRow("empty") << "" << 0 << false;
    QTest::newRow("fifteen") << "ABCD-1234-EFGH-567" << 15 << false;
    QTest::newRow("sixteen") << "ABCD-1234-EFGH-5678" << 16 << true;
    QTest::newRow("sixteen without dashes") << "ABCD1234EFGH5678" << 16 << true;
    QTest::newRow("only dashes") << "----" << 0 << false;
    QTest::newRow("seventeen") << "ABCD-1234-EFGH-5678X" << 17 << false;
  }

  void charCount() {
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(bool, complete);
    QCOMPARE(accessKeyCharCount(text), count);
    QCOMPARE(isCompleteAccessKey(text), complete);
  }

  // Whatever the edit and wherever the cursor was, the field shows the formatted text with the cursor
  // after its last character, and the edit is never refused.
  void formatterPutsTheCursorAtTheEnd_data() {
    QTest::addColumn<QString>("edited");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("shown");
    QTest::newRow("typing the fifth") << "ABCD5" << 5 << "ABCD-5";
    QTest::newRow("deleting in the middle") << "ABD-1234" << 2 << "ABD1-234";
    QTest::newRow("paste at the start") << "zz99ABCD" << 4 << "ZZ99-ABCD";
    QTest::newRow("everything removed") << "" << 0 << "";
    QTest::newRow("only invalid") << u"ЖЖ"_qs << 2 << "";
  }

  void formatterPutsTheCursorAtTheEnd() {
    QFETCH(QString, edited);
    QFETCH(int, cursor);
    QFETCH(QString, shown);
    AccessKeyInputFormatter formatter;
    QString input = edited;
    int position = cursor;
    QCOMPARE(formatter.validate(input, position), QValidator::Acceptable);
    QCOMPARE(input, shown);
    QCOMPARE(position, shown.size());
  }
};

QTEST_GUILESS_MAIN(AccessKeyTest)
#include "access_key_test.moc"
