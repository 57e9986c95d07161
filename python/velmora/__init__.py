from ._velmora import __doc__, __version__, Camera, CheckResult, Mapper, Rig, check, read_image, write_image

__all__ = ["Camera", "CheckResult", "Mapper", "Rig", "check", "read_image", "write_image"]
