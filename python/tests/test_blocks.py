# SPDX-License-Identifier: Apache-2.0
"""The blocks from Python: the same bits as from C, run() the same as calls, the fields' types and
the status codes, the published record and the heap."""
import os
import subprocess
import threading

import numpy as np
import pytest
import scipy.signal

import zelvo

RNG = np.random.default_rng(20261224)


def c_driver(block, parameters, inputs, cycle_us=10000):
    """Runs the block in the C driver: one row of output bits (uint32) per cycle."""
    bits = lambda values: " ".join(f"{v:08x}" for v in np.asarray(values, np.float32).view(np.uint32))
    text = bits(parameters) + "\n" + "\n".join(bits(row) for row in inputs) + "\n"
    out = subprocess.run([os.environ["ZELVO_C_DRIVER"], block, str(cycle_us)], input=text,
                         capture_output=True, text=True, check=True).stdout
    return np.array([[int(w, 16) for w in line.split()] for line in out.splitlines()], np.uint32)


def bits(array):
    a = np.asarray(array)
    return a.astype(np.float32).view(np.uint32) if a.dtype.kind == "f" else a.astype(np.uint32)


N = 20000
# Block, C driver's parameters, Python object, process inputs (name, values), outputs compared.
SIGNAL = (RNG.standard_normal(N) * 20 + 50).astype(np.float32)
DRIVEN = [
    ("PID", [1.7, 4.0, 0.8, 0.1, -20.0, 120.0],
     lambda: zelvo.PID(PIDParameters=dict(Gain=1.7, IntegrationTime=4.0, DerivativeTime=0.8,
                                          FilterTime=0.1), MinOut=-20.0, MaxOut=120.0),
     {"SetValue": np.repeat(RNG.uniform(0, 100, N // 500), 500).astype(np.float32),
      "ActValue": SIGNAL},
     ["Out", "IntegrationPart", "DerivativePart", "StatusID"]),
    ("PT2", [1.3, 0.7, 0.05], lambda: zelvo.PT2(Gain=1.3, TimeConstant1=0.7, TimeConstant2=0.05),
     {"In": SIGNAL}, ["Out", "StatusID"]),
    ("Limiter", [0.0, 80.0, 300.0, 150.0],
     lambda: zelvo.Limiter(LowerLimit=0.0, UpperLimit=80.0, MaxRiseRate=300.0, MaxFallRate=150.0),
     {"In": SIGNAL}, ["Out", "StatusID"]),
    ("PWM", [0.37, 0.02], lambda: zelvo.PWM(Period=0.37, MinPulseWidth=0.02, Mode=1),
     {"DutyCycle": np.clip(SIGNAL, -5, 105)}, ["Out", "StatusID"]),
    ("TimeDelay", [1.234, -1.0], lambda: zelvo.TimeDelay(DelayTime=1.234, InitialOut=-1.0),
     {"In": SIGNAL}, ["Out", "StatusID"]),
]


@pytest.mark.parametrize("name,parameters,make,inputs,outputs", DRIVEN, ids=[d[0] for d in DRIVEN])
def test_block_from_python_equals_block_from_c(name, parameters, make, inputs, outputs):
    expected = c_driver(name, parameters, np.column_stack(list(inputs.values())))
    called = make()
    called.Enable = True
    got = {o: [] for o in outputs}
    columns = list(inputs.items())
    for i in range(N):
        called(**{k: float(v[i]) for k, v in columns})
        for o in outputs:
            got[o].append(getattr(called, o))
    run = make().run(Enable=True, **inputs)
    for column, o in enumerate(outputs):
        np.testing.assert_array_equal(bits(got[o]), expected[:, column], err_msg=f"calls, {o}")
        np.testing.assert_array_equal(bits(run[o]), expected[:, column], err_msg=f"run, {o}")


def test_pid2dof_with_weights_one_and_no_feed_forward_is_pid():
    """zelvo.PID2DOF with both set-point weights 1 gives zelvo.PID's bits; with b = c = 0 a
    set-point step moves neither its proportional nor its derivative part."""
    tuning = dict(PIDParameters=dict(Gain=1.7, IntegrationTime=4.0, DerivativeTime=0.8,
                                     FilterTime=0.1), MinOut=-20.0, MaxOut=120.0)
    inputs = dict(Enable=True, ActValue=SIGNAL,
                  SetValue=np.repeat(RNG.uniform(0, 100, N // 500), 500).astype(np.float32))
    pid = zelvo.PID(**tuning).run(**inputs)
    two = zelvo.PID2DOF(SetpointWeightP=1.0, SetpointWeightD=1.0, **tuning).run(**inputs)
    for o in ("Out", "ProportionalPart", "IntegrationPart", "DerivativePart", "LimitState",
              "StatusID"):
        np.testing.assert_array_equal(bits(two[o]), bits(pid[o]), err_msg=o)
    steps = zelvo.PID2DOF(**tuning).run(Enable=True, ActValue=np.full(4, 10.0, np.float32),
                                        SetValue=np.array([10, 10, 30, 30], np.float32))
    assert steps["ProportionalPart"][2] == steps["ProportionalPart"][1] == -17.0
    assert steps["DerivativePart"][2] == 0.0


def test_program_segments_are_records_in_a_list():
    prog = zelvo.SetpointProgram(SegmentCount=2, Enable=True, Start=True,
                                 Segments=[dict(Target=100, RampRate=10, Type=1),
                                           dict(Target=0, RampTime=1, Type=2)])
    assert len(prog.Segments) == 16 and prog.Segments[1].RampTime == 1.0
    prog.Segments[0].SoakTime = 2.5  # a view of the record's element
    assert prog.Segments[0].SoakTime == 2.5
    with pytest.raises(TypeError):
        prog.Segments = [dict(Target=1), 7]
    assert prog.Segments[0].Target == 100.0  # nothing half-written
    with pytest.raises(TypeError):
        prog.Segments = [{}] * 17
    prog()
    assert prog.Segment == 1 and prog.SegmentsUsed[0].SoakTime == 2.5
    with pytest.raises(AttributeError):
        prog.SegmentsUsed[0].Target = 1


def random_inputs(block, n):
    """Process inputs and commands of a block: random values, with Update and Enable toggling."""
    cls = type(block)
    inputs = {}
    for name in cls._inputs:
        value = getattr(block, name)
        if isinstance(value, bool):
            if name == "Enable":
                inputs[name] = np.arange(n) % 1500 < 1400
            else:
                inputs[name] = RNG.random(n) < 0.01
        elif isinstance(value, float):
            inputs[name] = RNG.standard_normal(n).astype(np.float32) * 30 + getattr(block, name)
    return inputs


# Parameters that make each block run; a block without an entry here runs from its zero record.
MADE = {
    "PID": lambda: zelvo.PID(PIDParameters=dict(Gain=2, IntegrationTime=3, DerivativeTime=1,
                                                FilterTime=0.2), MaxOut=100),
    "PID2DOF": lambda: zelvo.PID2DOF(PIDParameters=dict(Gain=2, IntegrationTime=3,
                                                        DerivativeTime=1, FilterTime=0.2),
                                     MaxOut=100, SetpointWeightP=0.5, FeedForward=10),
    "PT1": lambda: zelvo.PT1(Gain=1, TimeConstant=0.5),
    "PT2": lambda: zelvo.PT2(Gain=1, TimeConstant1=0.5, TimeConstant2=0.1),
    "DT1": lambda: zelvo.DT1(Gain=1, TimeConstant=0.5),
    "DT2": lambda: zelvo.DT2(Gain=1, TimeConstant1=0.5, TimeConstant2=0.1),
    "Integrator": lambda: zelvo.Integrator(Gain=0.5),
    "TimeDelay": lambda: zelvo.TimeDelay(DelayTime=0.3),
    "Limiter": lambda: zelvo.Limiter(UpperLimit=50, MaxRiseRate=100),
    "LevelController": lambda: zelvo.LevelController(OutUpper=0, OutMiddle=50, OutLower=100,
                                                     UpperEntry=10, UpperExit=5, LowerExit=-5,
                                                     LowerEntry=-10),
    "OscillationTuning": lambda: zelvo.OscillationTuning(MinOut=0, MaxOut=100, Start=True),
    "StepTuning": lambda: zelvo.StepTuning(SettlingTime=1.0, StepHeight=20, Start=True),
    "PWM": lambda: zelvo.PWM(Period=0.5, DutyCycle=40),
    "PFM": lambda: zelvo.PFM(PulseWidth=0.05, Demand=30),
    "ThreePointStep": lambda: zelvo.ThreePointStep(Gain=2, IntegrationTime=10, MotorTravelTime=5,
                                                   MinPulseWidth=0.05, ReversalPause=0.1,
                                                   DeadBand=0.5, SetValue=50),
    "LeadLag": lambda: zelvo.LeadLag(Gain=1.5, LeadTime=2, LagTime=0.5),
    "Notch": lambda: zelvo.Notch(Frequency=20, Width=4, Depth=0.1),
    "TwoPoint": lambda: zelvo.TwoPoint(Hysteresis=1, MinOnTime=0.3, MinOffTime=0.5, SetValue=4),
    "SplitRange": lambda: zelvo.SplitRange(DeadBand=5, HeatGain=1, CoolGain=3, HeatMin=10,
                                           CoolMin=15),
    "SetpointProgram": lambda: zelvo.SetpointProgram(
        SegmentCount=2, HoldbackMode=1, HoldbackBand=40,
        Segments=[dict(Target=200, RampRate=50, SoakTime=1, Type=1),
                  dict(Target=20, RampTime=2, Type=2)]),
}
BLOCKS = sorted(n for n in zelvo.__all__
                if isinstance(getattr(zelvo, n), type) and hasattr(getattr(zelvo, n), "run")
                and n != "PWMSchedule")  # the schedule has its own test below


def test_every_block_is_a_class():
    assert set(MADE) <= set(BLOCKS) and len(BLOCKS) >= 13


@pytest.mark.parametrize("name", BLOCKS)
def test_run_equals_a_loop_of_calls(name):
    make = MADE.get(name, getattr(zelvo, name))
    n = 6000
    inputs = random_inputs(make(), n)
    looped, ran = make(), make()
    expected = {o: [] for o in ran.run(cycles=0)}
    for i in range(n):
        looped(**{k: v[i].item() for k, v in inputs.items()})
        for o in expected:
            part, _, sub = o.partition(".")
            value = getattr(looped, part)
            expected[o].append(getattr(value, sub) if sub else value)
    got = ran.run(**inputs)
    assert set(got) == set(expected) and "StatusID" in got
    for o, values in expected.items():
        np.testing.assert_array_equal(bits(got[o]), bits(values), err_msg=o)
    # The record is left as the calls leave it.
    assert repr(ran) == repr(looped)


def test_schedule_run_takes_demands_per_cycle_and_channel():
    n, channels = 3000, 7
    demands = RNG.uniform(-10, 110, (n, channels)).astype(np.float32)
    demands[:, 3] = 50.0
    make = lambda: zelvo.PWMSchedule(Period=0.2, ChannelCount=channels, Enable=True)
    looped = make()
    rows = []
    for i in range(n):
        looped.duty_cycles[:channels] = demands[i]
        looped()
        rows.append(looped.outputs)
    got = make().run(DutyCycleArray=demands)
    np.testing.assert_array_equal(got["OutArray"], np.array(rows))
    assert got["OutArray"][:, 3].mean() == pytest.approx(0.5, abs=0.01)
    assert (got["StatusID"] == 0).all()


@pytest.mark.parametrize("gain,ti,expected", [
    (4.0, 0.0, 10.0 * 4.0 * 2.0 / (1.0 + 4.0 * 2.0)),  # P only: error SP / (1 + Kp K)
    (1.5, 0.8, 10.0),                                  # with integral action: no error
])
def test_pid_around_pt2_settles_where_the_hand_calculation_says(gain, ti, expected):
    plant = zelvo.PT2(Gain=2.0, TimeConstant1=0.5, TimeConstant2=0.2, Enable=True)
    pid = zelvo.PID(PIDParameters=dict(Gain=gain, IntegrationTime=ti), MinOut=-1000,
                    MaxOut=1000, SetValue=10.0, Enable=True)
    for _ in range(3000):
        pid(ActValue=plant.Out)
        plant(In=pid.Out)
    assert plant.Out == pytest.approx(expected, rel=1e-4)
    assert pid.Out == pytest.approx(expected / 2.0, rel=1e-4)


@pytest.mark.parametrize("make,status", [
    (lambda: zelvo.PT1(Gain=1, TimeConstant=-1), "ZELVO_E_TIME_CONSTANT1"),
    (lambda: zelvo.PT2(Gain=1, TimeConstant1=0.001), "ZELVO_E_TIME_CONSTANT1"),
    (lambda: zelvo.PID(PIDParameters=dict(Gain=float("nan")), MaxOut=1), "ZELVO_E_PID_GAIN"),
    (lambda: zelvo.PID(PIDParameters=dict(Gain=1), MinOut=5, MaxOut=5), "ZELVO_E_PID_OUTPUT_LIMITS"),
    (lambda: zelvo.TimeDelay(DelayTime=1e9), "ZELVO_E_DELAY_TOO_LONG"),
    (lambda: zelvo.Limiter(LowerLimit=5, UpperLimit=1), "ZELVO_E_LIMITS"),
    (lambda: zelvo.PWM(Period=1, Mode=-7), "ZELVO_E_PWM_MODE"),
    (lambda: zelvo.PWMSchedule(Period=1, ChannelCount=0), "ZELVO_E_SCHEDULE_CHANNELS"),
    (lambda: zelvo.PWMSchedule(Period=1, ChannelCount=501), "ZELVO_E_SCHEDULE_CHANNELS"),
    (lambda: zelvo.PWMSchedule(Period=1, ChannelCount=4, DutyCycleArray=0),
     "ZELVO_E_SCHEDULE_NO_DUTY_ARRAY"),
])
def test_a_bad_field_value_gives_the_blocks_status_code(make, status):
    block = make()
    block(Enable=True)
    assert block.Error and block.status is zelvo.Status[status]
    assert block.status.meaning == dict((n, m) for _, n, m in zelvo._zelvo.status_table())[status]


def test_fields_of_the_wrong_type_raise_type_error_and_nothing_is_written():
    pid = zelvo.PID(MaxOut=50.0)
    for field, value in [("SetValue", "10"), ("SetValue", True), ("SetValue", None),
                         ("SetValue", 1j), ("Enable", 1), ("Enable", "yes"),
                         ("ExternalLimitState", 1.5), ("PIDParameters", 3.0)]:
        with pytest.raises(TypeError):
            setattr(pid, field, value)
    with pytest.raises(TypeError):
        pid.PIDParameters = {"Gian": 1.0}
    with pytest.raises(TypeError):
        zelvo.PID(Gain=1.0)  # a field of PIDParameters, not of the record
    with pytest.raises(OverflowError):
        pid.ExternalLimitState = 2**31
    with pytest.raises(AttributeError):
        pid.Out = 1.0
    with pytest.raises(ValueError):
        zelvo.PWMSchedule().DutyCycleArray = 0x1000  # no foreign memory
    with pytest.raises(TypeError):
        zelvo.PT1().run(In=np.array(["a"]))
    with pytest.raises(TypeError):
        zelvo.PT1().run(Enable=np.ones(3))
    with pytest.raises(OverflowError):
        zelvo.PID().run(ExternalLimitState=np.array([1, 2**63], np.uint64))
    assert pid.SetValue == 0.0 and pid.MaxOut == 50.0 and pid.Enable is False
    # Accepted: Python and NumPy numbers, rounded to REAL; NumPy booleans.
    pid.SetValue = np.float64(0.1)
    pid.Enable = np.bool_(True)
    assert pid.SetValue == float(np.float32(0.1)) and pid.Enable is True


def test_nested_records_are_views_and_copy_as_a_whole():
    tuner = zelvo.OscillationTuning()
    pid = zelvo.PID()
    pid.PIDParameters.Gain = 2.5
    assert pid.PIDParameters.Gain == 2.5
    with pytest.raises(AttributeError):
        tuner.PIDParameters.Gain = 1.0  # an output of the tuner
    pid.PIDParameters = zelvo.PIDParameters(Gain=1.0, IntegrationTime=7.0)
    assert pid.PIDParameters == zelvo.PIDParameters(Gain=1.0, IntegrationTime=7.0)
    pid.PIDParameters = tuner.PIDParameters
    assert pid.PIDParameters == zelvo.PIDParameters()


def test_transfer_function_is_the_published_record_with_the_handshake():
    pt2 = zelvo.PT2(Gain=3.0, TimeConstant1=2.0, TimeConstant2=0.25)
    assert pt2.transfer_function() is None
    pt2(Enable=True)
    num, den = pt2.transfer_function()
    np.testing.assert_array_equal(num, [3.0])
    np.testing.assert_array_equal(den, [0.5, 2.25, 1.0])
    assert pt2.SysRefPara.InUse == 0  # let go again
    w, h = scipy.signal.freqs(num, den, worN=[0.1, 1.0, 10.0])
    np.testing.assert_allclose(h, 3.0 / ((1 + 2.0j * w) * (1 + 0.25j * w)), rtol=1e-12)
    # A consumer's hold: the new parameters wait, the record stays as it was.
    pt2.SysRefPara.InUse = 1
    pt2(Gain=5.0, Update=True)
    assert pt2.status is zelvo.Status.ZELVO_W_RECORD_IN_USE
    np.testing.assert_array_equal(pt2.transfer_function()[0], [3.0])
    pt2.SysRefPara.InUse = 0
    pt2(Update=False)
    pt2(Update=True)
    np.testing.assert_array_equal(pt2.transfer_function()[0], [5.0])
    pid = zelvo.PID(PIDParameters=dict(Gain=2, IntegrationTime=4, DerivativeTime=1,
                                       FilterTime=0.5), MaxOut=1, Enable=True)
    pid()
    num, den = pid.transfer_function()
    np.testing.assert_array_equal(num, [2 * 4 * 1.5, 2 * 4.5, 2])
    np.testing.assert_array_equal(den, [2.0, 4.0, 0.0])
    pid(Enable=False)
    assert pid.transfer_function() is None


def test_heap_memory_goes_with_the_object_and_failures_give_the_status():
    zelvo.heap_reset_stats()
    before = zelvo.heap_stats()["BlocksInUse"]
    delay = zelvo.TimeDelay(DelayTime=0.5, Enable=True)
    schedule = zelvo.PWMSchedule(Period=1, ChannelCount=100, Enable=True)
    delay()
    schedule()
    assert zelvo.heap_stats()["BlocksInUse"] == before + 3
    del delay, schedule
    stats = zelvo.heap_stats()
    assert stats["BlocksInUse"] == before and stats["BadReleases"] == 0
    zelvo.heap_fail_next(1)
    delay = zelvo.TimeDelay(DelayTime=0.5, Enable=True)
    delay()
    assert delay.status is zelvo.Status.ZELVO_E_MEMORY
    delay()  # retried
    assert delay.status == 0 and zelvo.heap_stats()["FailedAcquires"] == 1


def test_status_is_the_generated_table():
    table = zelvo._zelvo.status_table()
    assert len(zelvo.Status) == len(table) + 1
    for code, name, meaning in table:
        assert zelvo.Status[name] == code and zelvo.Status(code).meaning == meaning
    assert zelvo.Status.ZELVO_E_STEP_DRIFT.meaning == "process drifts during settling"
    assert zelvo.Status.ZELVO_E_STEP_DRIFT & 0xFFFFFFFF == 0xC0F0042D


def test_the_cycle_time_is_per_thread_and_restored():
    seen = {}

    def task():
        with zelvo.cycle_time(0.002):
            pt1 = zelvo.PT1(Gain=1, TimeConstant=1, Enable=True)
            pt1()
            seen["thread"] = pt1.CycleTime

    with zelvo.cycle_time(0.001):
        t = threading.Thread(target=task)
        t.start()
        t.join()
        assert zelvo.get_cycle_time() == pytest.approx(0.001)
    assert seen["thread"] == pytest.approx(0.002)
    assert zelvo.get_cycle_time() == pytest.approx(0.01)
    with zelvo.cycle_time(0):
        pt1 = zelvo.PT1(Gain=1, Enable=True)
        pt1()
        assert not pt1.Active  # waits at its enable edge
    for bad in (-0.001, 1.5e-7, float("nan"), 5000.0):
        with pytest.raises(ValueError):
            zelvo.set_cycle_time(bad)
