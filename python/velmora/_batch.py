"""Many pairs to files, as velmora-rectify writes them, from a thread pool,
a process pool or a Dask graph; and mappers that are cheap to ship to them.

A pickled Mapper is its rig and mode, a few hundred bytes. Unpickled, it is
looked up in a cache of the process keyed by that content: the maps are
built once per process (per worker), not once per task that receives it.
"""

import collections
import copyreg
import hashlib
import os
import pickle
import threading
from typing import Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from ._velmora import Mapper, image_endings, read_image, write_pair

_Path = Union[str, "os.PathLike[str]"]
_Pair = Tuple[str, str]

# Mappers by the SHA-256 of their pickled state; the last few used stay.
_MAX_MAPPERS = 4
_mappers: "collections.OrderedDict[bytes, Mapper]" = collections.OrderedDict()
_mappers_lock = threading.Lock()
_hits = 0
_misses = 0


class CacheInfo(NamedTuple):
    """What mapper_cache_info() tells: misses is the number of mappers this
    process built from a pickle."""
    hits: int
    misses: int
    maxsize: int
    currsize: int


def _key(state: object) -> bytes:
    return hashlib.sha256(pickle.dumps(state, protocol=4)).digest()


def _remember(key: bytes, mapper: Mapper) -> None:
    _mappers[key] = mapper
    _mappers.move_to_end(key)
    while len(_mappers) > _MAX_MAPPERS:
        _mappers.popitem(last=False)


def _unpickle_mapper(state: tuple) -> Mapper:  # type: ignore[type-arg]
    global _hits, _misses
    key = _key(state)
    # Held while building, so that threads unpickling one mapper at once
    # build it once.
    with _mappers_lock:
        mapper = _mappers.get(key)
        if mapper is not None:
            _hits += 1
        else:
            _misses += 1
            mapper = Mapper.__new__(Mapper)
            mapper.__setstate__(state)  # type: ignore[attr-defined]
        _remember(key, mapper)
        return mapper


def _pickle_mapper(mapper: Mapper) -> Tuple[Callable[..., Mapper], Tuple[object]]:
    state = mapper.__getstate__()  # type: ignore[attr-defined]
    # Unpickled in this process, it is the mapper itself.
    with _mappers_lock:
        _remember(_key(state), mapper)
    return _unpickle_mapper, (state,)


copyreg.pickle(Mapper, _pickle_mapper)


def mapper_cache_info() -> CacheInfo:
    """How often an unpickled Mapper was found in this process's cache (hits)
    and how often its maps had to be built (misses), as functools'
    cache_info(); client.run(velmora.mapper_cache_info) asks every Dask
    worker."""
    with _mappers_lock:
        return CacheInfo(_hits, _misses, _MAX_MAPPERS, len(_mappers))


def _images(folder: str) -> List[str]:
    endings = tuple(image_endings())
    files = []
    with os.scandir(folder) as entries:
        for entry in entries:
            # Hidden files, among them other runs' partial files, are no inputs.
            if not entry.name.startswith(".") and entry.name.lower().endswith(endings) and entry.is_file():
                files.append(os.path.join(folder, entry.name))
    if not files:
        raise ValueError(f"{folder}: no images ({', '.join(endings)})")
    # Byte order, as velmora-rectify sorts them, on every machine alike.
    return sorted(files, key=os.fsencode)


def folder_pairs(left: _Path, right: _Path) -> List[_Pair]:
    """The pairs of two folders of images, paired by sorted name as
    velmora-rectify pairs them (hidden files left out). Raises OSError for a
    folder that cannot be read and ValueError for one without images or
    folders of different counts."""
    lefts, rights = _images(os.fspath(left)), _images(os.fspath(right))
    if len(lefts) != len(rights):
        longer = lefts if len(lefts) > len(rights) else rights
        raise ValueError(f"{os.fspath(left)} has {len(lefts)} images and {os.fspath(right)} has "
                         f"{len(rights)}; first unpaired: {longer[min(len(lefts), len(rights))]}")
    return list(zip(lefts, rights))


class PairsReport(NamedTuple):
    """What rectify_pairs did: the outputs of the pairs written and of those
    kept (resume), and each pair skipped with the reason."""
    written: List[_Pair]
    kept: List[_Pair]
    skipped: List[Tuple[_Pair, str]]


def _output(folder: str, input_path: str, ending: Optional[str]) -> str:
    name = os.path.basename(input_path)
    if ending is not None:
        name = os.path.splitext(name)[0] + ending
    return os.path.join(folder, name)


def _plan(pairs: Sequence[Tuple[_Path, _Path]], out: str, ending: Optional[str],
          existing_ok: bool) -> List[Tuple[_Pair, _Pair]]:
    folders = (os.path.join(out, "left"), os.path.join(out, "right"))
    inputs = {os.path.realpath(os.fspath(p)) for pair in pairs for p in pair}
    producer: Dict[str, str] = {}
    plan = []
    for pair in pairs:
        sources = (os.fspath(pair[0]), os.fspath(pair[1]))
        outputs = (_output(folders[0], sources[0], ending), _output(folders[1], sources[1], ending))
        for source, output in zip(sources, outputs):
            real = os.path.realpath(output)
            if real in inputs:
                raise ValueError(f"{output} is an input; choose another out")
            if real in producer:
                raise ValueError(f"{producer[real]} and {source} would both be written to {output}")
            producer[real] = source
            if not existing_ok and os.path.lexists(output):
                raise FileExistsError(f"{output} exists (overwrite=True replaces it, resume=True keeps it)")
        plan.append((sources, outputs))
    return plan


def rectify_pairs(mapper: Mapper, pairs: Sequence[Tuple[_Path, _Path]], out: _Path, *,
                  format: str = "same", png_level: int = 1, jpeg_quality: int = 95,
                  resume: bool = False, overwrite: bool = False) -> PairsReport:
    """Maps each (left, right) pair of image files through mapper and writes
    the results as velmora-rectify does: out/left/ and out/right/ under the
    input names (with format's ending unless "same"), the same bytes, each
    file whole and each pair both files or neither.

    Before anything is written, an output that is an input or that two pairs
    share raises ValueError, and one that exists raises FileExistsError
    unless overwrite replaces it or resume keeps it: with resume a pair
    whose two outputs exist is kept, one with a single output written again.
    A pair that cannot be read, is of another size than the calibration's or
    cannot be written is skipped, with the reason in the report.

    Module-level and with a mapper that pickles cheaply, it can be handed to
    a thread pool, a process pool or a Dask graph, a list of pairs a task.
    """
    if resume and overwrite:
        raise ValueError("overwrite replaces what resume keeps: give one of them")
    if format != "same" and "." + format not in image_endings():
        raise ValueError(f'format must be "same" or one of {", ".join(e[1:] for e in image_endings())}, '
                         f'got "{format}"')
    out = os.fspath(out)
    plan = _plan(pairs, out, None if format == "same" else "." + format, resume or overwrite)
    for side in ("left", "right"):
        os.makedirs(os.path.join(out, side), exist_ok=True)
    sizes = (mapper.size(0), mapper.size(1))
    report = PairsReport([], [], [])
    outs: Optional[Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8]]] = None
    for sources, outputs in plan:
        if resume and all(os.path.isfile(o) for o in outputs):
            report.kept.append(outputs)
            continue
        try:
            left = read_image(sources[0], size=sizes[0])
            right = read_image(sources[1], size=sizes[1])
            if outs is None or outs[0].shape != left.shape or outs[1].shape != right.shape:
                outs = (np.empty_like(left), np.empty_like(right))
            mapper.apply(left, right, out=outs)
            write_pair(outputs[0], outs[0], outputs[1], outs[1], jpeg_quality=jpeg_quality,
                       png_level=png_level)
            report.written.append(outputs)
        except (OSError, ValueError) as error:
            report.skipped.append((sources, str(error)))
    return report
