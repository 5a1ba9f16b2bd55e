// The choice of the push ring tone, with a preview of the chosen tone.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "platform/audio/av_audio_player.h"
#include "platform/ui/table.h"

class QVAlarmChoiceController : public UIViewController,
                                public UITableViewDataSource,
                                public UITableViewDelegate {
 public:
  explicit QVAlarmChoiceController(std::string nibName = "QVAlarmChoiceController");

  void viewDidLoad() override;
  void viewWillDisappear(bool animated) override;

  int64_t numberOfRowsInSection(UITableView&, int64_t) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table,
                                                         NSIndexPath path) override;
  double heightForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) override;

  // Reads the tones of the bundle's "soundsFile.plist".
  void configAlarmSound();
  // A player of the tone's bundle file (type "mp3"), prepared; none when it
  // cannot be opened.
  void loadBeepSound(const std::string& name);
  void pushBack();

  std::shared_ptr<AVAudioPlayer> audioPlayer() const { return audioPlayer_; }
  // Tone name to chosen, in key order.
  const std::map<std::string, bool>& alarmSoundsDic() const { return alarmSoundsDic_; }
  std::shared_ptr<UITableView> tableView;
  std::shared_ptr<UIButton> btnBack;

 private:
  std::map<std::string, bool> alarmSoundsDic_;
  std::shared_ptr<AVAudioPlayer> audioPlayer_;
};
