/*
 * Builds the alarm row cell in code. make() constructs the cell through the private key, then
 * layOut creates the background, picture, three labels and two buttons at fixed frames inside a
 * 320-wide row of kAlarmRowHeight, gives each its outlet name and adds it to the content view. The
 * select button sits over the text area and passes its touch to the weak delegate, handing over
 * the cell itself.
 */
#include "app/alarms/qv_alert_info_table_view_cell.h"

#include <initializer_list>

QVAlertInfoTableViewCell::QVAlertInfoTableViewCell(Key)
    : UITableViewCell(UITableViewCellStyleDefault, kAlertInfoCellReuseId) {
  setFrame({0, 0, 320, kAlarmRowHeight});
}

std::shared_ptr<QVAlertInfoTableViewCell> QVAlertInfoTableViewCell::make() {
  auto cell = std::make_shared<QVAlertInfoTableViewCell>(Key{});
  // layOut runs only here. A cell built straight from the Key constructor has no subviews and null
  // view pointers.
  cell->layOut();
  return cell;
}

void QVAlertInfoTableViewCell::layOut() {
  auto content = contentView();
  cellBgImage = std::make_shared<UIImageView>(CGRect{0, 0, 320, kAlarmRowHeight});
  cellBgImage->setOutletName("cellBgImage");
  cellDevImage = std::make_shared<UIImageView>(CGRect{10, 25, 120, 90});
  cellDevImage->setOutletName("cellDevImage");
  deviceNameLabel = std::make_shared<UILabel>(CGRect{10, 2, 200, 21});
  deviceNameLabel->setOutletName("deviceNameLabel");
  dataLabel = std::make_shared<UILabel>(CGRect{170, 2, 140, 21});
  dataLabel->setOutletName("dataLabel");
  contentLabel = std::make_shared<UILabel>(CGRect{140, 25, 170, 90});
  contentLabel->setOutletName("contentLabel");
  cellBtnrecord = UIButton::buttonWithType(UIButtonTypeCustom);
  cellBtnrecord->setFrame({270, 90, 40, 30});
  cellBtnrecord->setOutletName("cellBtnrecord");
  cellBtnrecord->setHidden(true);
  // Covers the text side of the row.
  cellSelectButton = UIButton::buttonWithType(UIButtonTypeCustom);
  cellSelectButton->setFrame({140, 25, 170, 90});
  cellSelectButton->setOutletName("cellSelectButton");
  for (auto v : std::initializer_list<std::shared_ptr<UIView>>{
           cellBgImage, cellDevImage, deviceNameLabel, dataLabel, contentLabel, cellBtnrecord,
           cellSelectButton})
    content->addSubview(v);
  cellSelectButton->addTarget([this](UIControl&) { cellSelectStateAction(); },
                              UIControlEventTouchUpInside);
}

void QVAlertInfoTableViewCell::cellSelectStateAction() {
  // Does nothing when no delegate was set or the delegate has already been destroyed.
  if (auto d = alertTableCellDelegate.lock()) d->QVAlertInfoTableViewCellSelectedState(*this);
}
