import pytest

import velmora


def test_alias_bomb_raises_valueerror_not_memoryerror(tmp_path):
    # Nine levels of nine aliases each: 9^9 texts in a few hundred bytes.
    text = "a: &a [" + ",".join(['"lol"'] * 9) + "]\n"
    for level in "bcdefghi":
        text += f"{level}: &{level} [" + ",".join([f"*{chr(ord(level) - 1)}"] * 9) + "]\n"
    path = tmp_path / "laughs.yml"
    path.write_text(text)
    with pytest.raises(ValueError) as error:
        velmora.Rig.load(path)
    assert str(error.value) == f"{path}: YAML: more than 100000 nodes once aliases are expanded"
