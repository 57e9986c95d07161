from ._velmora import (__doc__, __version__, Camera, CheckResult, Mapper, Rig, check, image_endings, read_image,
                       write_image, write_pair)
from ._batch import CacheInfo, PairsReport, folder_pairs, mapper_cache_info, rectify_pairs

__all__ = ["CacheInfo", "Camera", "CheckResult", "Mapper", "PairsReport", "Rig", "check", "folder_pairs",
           "image_endings", "mapper_cache_info", "read_image", "rectify_pairs", "write_image", "write_pair"]
