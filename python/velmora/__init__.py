from ._velmora import __doc__, __version__, Camera, Mapper, Rig, read_image, write_image

__all__ = ["Camera", "Mapper", "Rig", "read_image", "write_image"]
