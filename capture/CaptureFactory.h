#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/VideoCaptureInterface.h"

// The stereo sources a program can be given, and the one place that turns
// a description of one into a capture. Each kind is one row of a table
// (CaptureFactory.cpp): its name on a command line, how many paths it
// takes, whether it can start over, and how its capture is made.
namespace CaptureFactory
{
enum class Kind
{
    ImagePair,        // two image files, served again and again
    FolderPair,       // two folders of images, paired by sorted name
    VideoPair,        // two video files, frames paired by time
    SideBySideVideo,  // one video file, the left camera in the left half
    CameraPair        // two V4L2 cameras
};

struct Source
{
    Kind kind = Kind::ImagePair;
    // Files, folders or devices, left camera first (one for SideBySideVideo).
    std::vector<std::string> paths;
    // Sources that end: start over instead.
    bool loop = false;
    // Recordings: pairs no faster than they were recorded.
    bool paced = false;
    // Cameras: the frame size and rate to ask for.
    int width = 0;
    int height = 0;
    int framesPerSecond = 30;
};

struct KindInfo
{
    Kind kind;
    // The option that names it on a command line ("video" for --video),
    // or null for kinds that are told from their paths.
    const char* option;
    int pathCount;
    bool canLoop;
};

// Every kind, in the order of the enum.
const std::vector<KindInfo>& Kinds();
const KindInfo& Info(Kind kind);

// Two paths as a user gives them, without an option to say what they are:
// two folders, two video files (two files of which one at least has no
// image ending), or else two image files. Nothing is opened.
Source FromPaths(const std::string& left, const std::string& right);

// The capture of a source, not yet opened; null when the source has not
// the kind's number of paths. Its Open says on stderr what failed.
std::unique_ptr<CVideoCaptureInterface> Make(const Source& source);

// The file, folder or device of camera k, for messages.
const std::string& PathOf(const Source& source, int camera);
}  // namespace CaptureFactory
