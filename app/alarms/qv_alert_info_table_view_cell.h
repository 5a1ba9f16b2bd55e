// The alarm list's cell: background, the alarm picture, the alarm text, its
// time and the device name, with a control that tells the page the row was
// marked.
#pragma once
#include <memory>

#include "platform/ui/table.h"

constexpr const char* kAlertInfoCellReuseId = "AlertInfoIdentifier";
constexpr const char* kAlertInfoCellNib = "QVAlertInfoTableViewCell";
constexpr double kAlarmRowHeight = 130;

class QVAlertInfoTableViewCell;

struct QVAlertInfoTableViewCellDelegate {
  virtual ~QVAlertInfoTableViewCellDelegate() = default;
  virtual void QVAlertInfoTableViewCellSelectedState(QVAlertInfoTableViewCell& cell) = 0;
};

class QVAlertInfoTableViewCell : public UITableViewCell {
 public:
  // A laid-out cell (its views need the cell to be owned first).
  static std::shared_ptr<QVAlertInfoTableViewCell> make();

  // The select control's action.
  void cellSelectStateAction();
  void setAlertTableCellDelegate(std::weak_ptr<QVAlertInfoTableViewCellDelegate> d) {
    alertTableCellDelegate = std::move(d);
  }

  std::shared_ptr<UIImageView> cellBgImage, cellDevImage;
  std::shared_ptr<UILabel> contentLabel, dataLabel, deviceNameLabel;
  std::shared_ptr<UIButton> cellBtnrecord, cellSelectButton;
  std::weak_ptr<QVAlertInfoTableViewCellDelegate> alertTableCellDelegate;

 private:
  struct Key {};
  void layOut();

 public:
  explicit QVAlertInfoTableViewCell(Key);
};
