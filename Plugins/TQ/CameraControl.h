// Camera control of the plug-in's cameras over ONVIF: what each log-in's camera answers on,
// and the one client per camera that learns and keeps the rest.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

class LuOnvifClient;

// Thread contract: every member may be called from any thread. mutex_ guards the tables and is
// never held while a camera is asked; each camera's own lock serialises its commands (a client
// is used by one thread at a time), so commands to one camera keep their order and commands to
// different cameras run side by side.
class LuCameraControl {
public:
    LuCameraControl();
    ~LuCameraControl();

    // The camera of log-in |login_id| is at |address|; |access| (JSON, see PFN_DEV_PTZ_ACCESS)
    // says where its control service answers and with which account, |user| and |pwd| being
    // the log-in's own. A changed access drops what was learnt. 0, or -LU_PTZ_ERROR_ARGUMENT
    // for an access that is no JSON object.
    int SetAccess(int login_id, const std::string& address, const std::string& user,
                  const std::string& pwd, const char* access);
    void ForgetLogin(int login_id);
    // Preview |preview_id| shows channel |channel| of log-in |login_id|'s camera.
    void AddPreview(int preview_id, int login_id, int channel);
    void ForgetPreview(int preview_id);

    // The plug-in exports of LuDevicePlugin.h: 0 (a length for the presets) or a negated
    // LU_PTZ_ERROR_, with one log line for a failure.
    int Move(int preview_id, int command, int speed);
    int Stop(int preview_id);
    int Presets(int preview_id, char* buffer, int size);
    int GotoPreset(int preview_id, int index);

private:
    struct Camera;
    // The camera and channel of |preview_id|; null when the preview or its access is unknown.
    std::shared_ptr<Camera> CameraOf(int preview_id, int* channel);

    std::mutex mutex_;
    std::map<int, std::shared_ptr<Camera>> cameras_;  // by log-in
    std::map<int, std::pair<int, int>> previews_;     // preview -> (log-in, channel)
};
