#pragma once
// The code field's input formatter: whatever the edit was, the field shows formatAccessKey of its new
// text with the cursor after the last character. Built as a validator because that is the hook through
// which a Qt Quick text field lets C++ rewrite each edit before it is shown.

#include <QValidator>
#include <QtQml/qqmlregistration.h>

namespace velmo::client {

class AccessKeyInputFormatter : public QValidator {
  Q_OBJECT
  QML_ELEMENT

 public:
  using QValidator::QValidator;

  // Never Invalid: an invalid answer would make the field undo the edit instead of normalising it.
  State validate(QString& input, int& position) const override;
  void fixup(QString& input) const override;
};

}  // namespace velmo::client
