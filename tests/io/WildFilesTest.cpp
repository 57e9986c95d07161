// The calibration files of tests/io/data/wild/, collected from public
// repositories (PROVENANCE.md), as a rig owner gives them: each loads, with
// what it holds and whether it can be rectified, or is refused with the
// stated reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibration/StereoRig.h"
#include "io/RigFiles.h"

namespace {

// Runs a table of cases through RigFiles::Load, one row for a set of files and a camera pair. A
// refused row ends once its error text is compared. A loaded row goes on with the same CStereoRig:
// its fields as loaded, then the image size, then a new rectification, in that order because each
// call works on the rig the one before left. Rows share no state, since the rig and its messages
// are made anew in each pass. A new case needs only a new row.
const std::string kWild = std::string(VELMORA_IO_DATA) + "/wild/";

// Rows are filled by position, so the order of the fields is part of the table: moving one shifts
// the meaning of the rows. Refused rows stop after the error and leave the rest at the defaults.
struct Row
{
    const char* folder;
    // Paths relative to the folder, handed to Load in this order. They may hold a subfolder, as
    // cam0/sensor.yaml does.
    std::vector<std::string> files;
    // An empty brace takes the default of RigFiles::Pair; a loaded rig must report the same two
    // numbers back.
    RigFiles::Pair pair;
    // Refused: the error, "$" standing for the folder's path. Loaded: the
    // format, the camchain's camera count, the two lens models and whether
    // the file is rectified.
    std::string error;
    // Null only for refused rows, which never reach the comparison; a row that loads has to name
    // it.
    const char* format = nullptr;
    int cameras = 0;
    const char* models[2] = {nullptr, nullptr};
    bool rectified = false;
    // A rectification computed with alpha 0 (after giving the size the
    // file lacks, when it lacks one): empty when it can be, else why not.
    int size[2] = {0, 0};
    // Compared in full with the reason left by ComputeRectification, so an empty text also demands
    // that no reason remains.
    std::string unrectifiable = "";
    // Why the file's own rectification is refused at that size (empty: it
    // is not), which a rectification computed anew replaces.
    std::string sizeRefusal = "";
};

// Puts the folder in place of every "$", so an expected text cannot hold a literal one. The folder
// brings its own trailing slash: "$stereo.yaml" becomes the folder's path, a slash and
// stereo.yaml.
std::string Expand(const std::string& text, const std::string& folder)
{
    std::string out;
    // The single character is made a string because both arms of the conditional need a common
    // type.
    for (char c : text) out += c == '$' ? folder : std::string(1, c);
    return out;
}

TEST(WildFiles, EachLoadsOrIsRefusedForItsReason)
{
    const Row rows[] = {
        {"01_kalibr_camchain_mono_equi", {"camchain-camera.yaml"}, {},
         "$camchain-camera.yaml: cam1: key missing (a camchain of one camera is no stereo rig)"},
        {"02_kalibr_imucam_mono_equi", {"camchain-imucam-camera_imu.yaml"}, {},
         "$camchain-imucam-camera_imu.yaml: cam1: key missing (a camchain of one camera is no stereo rig)"},
        {"03_rovio_euroc_caminfo_noRP", {"euroc_cam0.yaml", "euroc_cam1.yaml"}, {},
         "$euroc_cam0.yaml: rectification_matrix: key missing (without R and P a camera_info pair holds no pose)"},
        {"04_rovio_equidist_caminfo_noRP", {"rovio_equidist_cam0_p23022.yaml", "rovio_equidist_cam1_p23022.yaml"}, {},
         "$rovio_equidist_cam0_p23022.yaml: rectification_matrix: key missing (without R and P a camera_info pair "
         "holds no pose)"},
        {"05_unlook_M1D1_14coef", {"intrinsics.yml", "extrinsics.yml"}, {}, "", "opencv", 2, {"rational", "rational"},
         true, {1280, 720}},
        {"05_unlook_M1D1_14coef", {"intrinsics.yml"}, {}, "$intrinsics.yml: R: key missing (the pose of camera 1)"},
        {"06_unlook_matlab_export", {"calib-matlab-complete-export.yaml"}, {},
         "$calib-matlab-complete-export.yaml: not a calibration this tool reads (no M1, K1, camera_matrix, "
         "cameraMatrix or cam0 key)"},
        {"07_unlook_boofcv", {"calib_boofcv_test3.yaml"}, {},
         "$calib_boofcv_test3.yaml: M1: key missing (nor K1, nor a file per camera with camera_matrix)"},
        {"08_opencv_M1D1_intrinsics_only", {"intrinsics.yml"}, {},
         "$intrinsics.yml: R: key missing (the pose of camera 1)"},
        {"09_opencv_single_camera_matrix", {"left_intrinsics.yml"}, {},
         "$left_intrinsics.yml: one camera's file (camera_matrix); a rig needs the other camera's file too, and one "
         "with R and T"},
        {"10_opencv_single_charuco", {"tutorial_camera_charuco.yml"}, {},
         "$tutorial_camera_charuco.yml: one camera's file (camera_matrix); a rig needs the other camera's file too, "
         "and one with R and T"},
        {"11_voxblox_euroc_camchain_equi", {"euroc_camchain.yaml"}, {}, "", "kalibr", 2,
         {"equidistant", "equidistant"}, false},
        // Five cameras placed by their T_cam_imu, looking five ways.
        {"12_rovio_kalibr_5cam_T_cam_imu_only", {"calibration.yaml"}, {}, "", "kalibr", 5,
         {"equidistant", "equidistant"}, false, {}, CStereoRig::kNoCommonView},
        {"12_rovio_kalibr_5cam_T_cam_imu_only", {"calibration.yaml"}, {2, 4}, "", "kalibr", 5,
         {"equidistant", "equidistant"}, false, {}, CStereoRig::kNoCommonView},
        {"12_rovio_kalibr_5cam_T_cam_imu_only", {"calibration.yaml"}, {0, 5},
         "$calibration.yaml: no camera 5 (the camchain has cam0 to cam4)"},
        {"13_rovio_voliro_caminfo_cols_mismatch", {"voliroT_cam0.yaml", "voliroT_cam1.yaml"}, {},
         "$voliroT_cam0.yaml:11: distortion_coefficients: 1x5 matrix with 4 numbers"},
        {"14_maize_plain_yaml_lists", {"intrinsicl.yml", "intrinsicr.yml", "stereo_params.yml"}, {},
         "$intrinsicl.yml: distortion_coefficients: key missing (the distortion vector beside camera_matrix)"},
        {"14_maize_plain_yaml_lists", {"stereo_params.yml"}, {},
         "$stereo_params.yml: M1: key missing (nor K1, nor a file per camera with camera_matrix)"},
        {"15_image_pipeline_fisheye_ref_plumb_bob_4coef", {"left.yaml", "right.yaml"}, {}, "", "ros", 2,
         {"radial-tangential", "radial-tangential"}, true},
        {"16_raspicam_stereo_no_distortion_model", {"left.yaml", "right.yaml"}, {}, "", "ros", 2,
         {"radial-tangential", "radial-tangential"}, true},
        {"17_rtabmap_caminfo_opencv_header_rectified", {"left.yaml", "right.yaml"}, {}, "", "ros", 2,
         {"radial-tangential", "radial-tangential"}, true},
        {"18_rtabmap_ros_rational_polynomial_8coef", {"00b09d010081e00e_left.yaml", "00b09d010081e00e_right.yaml"},
         {}, "", "ros", 2, {"rational", "rational"}, true},
        {"19_rtabmap_ros_stereo_raw_pose_file", {"stereo_left.yaml", "stereo_right.yaml"}, {}, "", "ros", 2,
         {"radial-tangential", "radial-tangential"}, true},
        {"19_rtabmap_ros_stereo_raw_pose_file", {"stereo_left.yaml", "stereo_right.yaml", "stereo_pose.yaml"}, {},
         "$stereo_pose.yaml: not a calibration this tool reads (no M1, K1, camera_matrix, cameraMatrix or cam0 "
         "key)"},
        {"20_rtabmap_ros_kinect2_cameraMatrix_pose", {"calib_color.yaml", "calib_ir.yaml", "calib_pose.yaml"}, {},
         "$calib_pose.yaml: not a calibration this tool reads (no M1, K1, camera_matrix, cameraMatrix or cam0 "
         "key)"},
        // A CameraInfo message dump: its R and P read as OpenCV's keys.
        {"21_apollo_camerainfo_msg_dump_tf_extrinsics", {"front_6mm_intrinsics.yaml", "front_12mm_intrinsics.yaml"},
         {}, "$front_6mm_intrinsics.yaml: M1: key missing (nor K1, nor a file per camera with camera_matrix)"},
        {"22_roboy_xml_single_camera_matrix", {"intrinsics.xml"}, {},
         "$intrinsics.xml: one camera's file (camera_matrix); a rig needs the other camera's file too, and one with "
         "R and T"},
        {"23_hexapod_M1D1_14coef_pair", {"intrinsics.yml", "extrinsics.yml"}, {}, "", "opencv", 2,
         {"rational", "rational"}, true, {640, 480}},
        {"24_kimera_euroc_sensor_yaml_T_BS", {"cam0/sensor.yaml", "cam1/sensor.yaml"}, {},
         "$cam0/sensor.yaml: not a calibration this tool reads (no M1, K1, camera_matrix, cameraMatrix or cam0 key)"},
        // Its own rectification (f = -171) maps no pixel of the right image
        // into view at 640 x 480, as cv2.initUndistortRectifyMap shows too.
        {"25_sagocz_K1D1K2D2_full", {"stereo.yaml"}, {}, "", "opencv", 2, {"radial-tangential", "radial-tangential"},
         true, {640, 480}, "", std::string("at 640 x 480 pixels ") + CStereoRig::kNothingInView},
    };
    for (const Row& row : rows)
    {
        // The trailing slash serves both uses below, the paths to load and the "$" in the expected
        // error.
        const std::string folder = kWild + row.folder + "/";
        // Names the row in any failure until the pass ends. The pair is included because one
        // folder can have several rows: the five-camera camchain gives "2,4" in one and "0,5" in
        // another.
        SCOPED_TRACE(std::string(row.folder) + " " + std::to_string(row.pair.first) + "," +
                     std::to_string(row.pair.second));
        std::vector<std::string> paths;
        for (const std::string& f : row.files) paths.push_back(folder + f);
        CStereoRig rig;
        std::string error;
        const bool loaded = RigFiles::Load(paths, rig, error, row.pair);
        // An empty error is what marks a row as one that must load.
        if (!row.error.empty())
        {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(error, Expand(row.error, folder));
            // The fields below are unset in a refused row, and its rig was not loaded, so nothing
            // further may be checked.
            continue;
        }
        // Leaves the whole test on failure, so the rows after this one are not run; the EXPECT
        // checks of a refused row let the loop go on.
        ASSERT_TRUE(loaded) << error;
        EXPECT_EQ(rig.format, row.format);
        EXPECT_EQ(rig.cameraCount, row.cameras);
        EXPECT_EQ(rig.pair[0], row.pair.first);
        EXPECT_EQ(rig.pair[1], row.pair.second);
        // Counts the two cameras of the pair, not cameraCount: a camchain of five still has two
        // names compared. STREQ compares the text, where EQ would compare the pointers.
        for (int k = 0; k < 2; ++k) EXPECT_STREQ(rig.cameras[k].Lens().name, row.models[k]);
        // Read before ForgetRectification below, so that it tells what the file itself brought.
        EXPECT_EQ(rig.rectified, row.rectified);
        std::string reason;
        if (!row.sizeRefusal.empty())
        {
            // The size must fail while the file's own rectification is in place. Such a row needs
            // a size above 0 too, as 640 x 480 in the last one, since this call is made without
            // testing for it.
            EXPECT_FALSE(rig.SetImageSize(row.size[0], row.size[1], reason));
            EXPECT_EQ(reason, row.sizeRefusal);
            // With the file's rectification dropped, the same size is given again below and must
            // now be accepted.
            rig.ForgetRectification();
        }
        // A width of 0 means the row gives no size, and the rig is rectified with what was loaded.
        if (row.size[0] > 0)
        {
            ASSERT_TRUE(rig.SetImageSize(row.size[0], row.size[1], reason)) << reason;
        }
        EXPECT_EQ(rig.ComputeRectification(0, reason), row.unrectifiable.empty());
        // After a refused size, reason still holds that refusal, so this also requires that a
        // later successful call clears it.
        EXPECT_EQ(reason, row.unrectifiable);
    }
}

}  // namespace
