# SPDX-License-Identifier: Apache-2.0
"""The package's values as Python users handle them: Status over the unsigned codes, plain
records that pickle and copy, the forms of a call, signatures."""
import copy
import inspect
import pickle

import numpy as np
import pytest

import zelvo


def test_status_is_unsigned_and_prints_the_header_name():
    pid = zelvo.PID(PIDParameters=dict(Gain=1, IntegrationTime=-1), MaxOut=1, Enable=True)
    pid()
    status = pid.status
    assert type(status) is zelvo.Status and status is zelvo.Status.ZELVO_E_PID_INTEGRATION_TIME
    assert str(status) == f"{status}" == "ZELVO_E_PID_INTEGRATION_TIME"
    assert hex(status) == "0xc0f00006" and zelvo.Status(0xC0F00006) is status
    assert zelvo.Status(pid.StatusID) is status and pid.StatusID < 0  # the record's DINT
    assert pickle.loads(pickle.dumps(status)) is status
    assert all(0 <= s <= 0xFFFFFFFF for s in zelvo.Status)
    with pytest.raises(ValueError):
        zelvo.Status(0x12345678)
    assert zelvo.PT1().status is zelvo.Status.ZELVO_STATUS_OK


F32 = np.array([0.1, -0.0, np.inf, -np.inf, np.nan, 1e-45, 3.4028235e38, 7.0], np.float32)


def test_pid_parameters_pickle_and_copy_bit_for_bit():
    for values in (F32[:4], F32[4:]):
        p = zelvo.PIDParameters(Gain=values[0], IntegrationTime=values[1], DerivativeTime=values[2],
                                FilterTime=values[3])
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert pickle.loads(pickle.dumps(p, protocol)) == p  # compares the bits
        assert copy.deepcopy(p) == p == copy.copy(p)
    # A view into a block pickles as a record of its own; the copy is independent.
    tuner = zelvo.OscillationTuning()
    pid = zelvo.PID(PIDParameters=dict(Gain=2.5, IntegrationTime=4.0))
    taken = pickle.loads(pickle.dumps(pid.PIDParameters))
    taken.Gain = 9.0  # writable: its own record
    assert pid.PIDParameters.Gain == 2.5 and pickle.loads(pickle.dumps(tuner.PIDParameters)) \
        == zelvo.PIDParameters()
    twin = copy.deepcopy(pid.PIDParameters)
    twin.IntegrationTime = 1.0
    assert pid.PIDParameters.IntegrationTime == 4.0
    pid.PIDParameters = taken
    assert pid.PIDParameters.Gain == 9.0
    # A record that holds more than numbers does not pretend to pickle.
    with pytest.raises(TypeError):
        pickle.dumps(zelvo.PT1().SysRefPara)


def test_a_call_returns_the_main_output_and_takes_keywords_only():
    pid = zelvo.PID(PIDParameters=dict(Gain=2.0), MaxOut=100.0, SetValue=10.0, Enable=True)
    assert pid(ActValue=4.0) == pid.Out == 12.0
    assert zelvo.PWM(Period=0.5, DutyCycle=50, Enable=True)() is True
    level = zelvo.LevelController()
    assert level() == level.Out
    for call in (lambda: pid(0.5), lambda: zelvo.PID(0.5), lambda: zelvo.PIDParameters(1.0)):
        with pytest.raises(TypeError, match="keyword arguments only") as e:
            call()
        assert "\n" not in str(e.value)
    with pytest.raises(TypeError, match=r"pid\(|block\(ActValue=\.\.\.\)"):
        pid(0.5)


def test_outputs_takes_a_name_or_a_sequence():
    run = lambda outputs: zelvo.PT1(Gain=1, TimeConstant=0.1).run(In=np.ones(5), Enable=True,
                                                                   outputs=outputs)
    assert list(run("Out")) == ["Out"]
    assert set(run(["Out", "StatusID"])) == {"Out", "StatusID"} == set(run(("StatusID", "Out")))
    np.testing.assert_array_equal(run("Out")["Out"], run(["Out"])["Out"])
    with pytest.raises(TypeError, match=r"outputs names .Gain., no output of PT1 \(outputs: .*Out"):
        run("Gain")
    with pytest.raises(TypeError, match="an output's name or a sequence"):
        run(3)


def test_signatures_list_the_keywords():
    build = inspect.signature(zelvo.PID).parameters
    assert list(build)[:2] == ["cycle_time", "PIDParameters"] and "ActValue" in build
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in build.values())
    assert "cycle_time" not in inspect.signature(zelvo.PID()).parameters
    assert list(inspect.signature(zelvo.PIDParameters).parameters) == list(
        zelvo.PIDParameters._fields)
    assert zelvo.__version__.count(".") == 2
