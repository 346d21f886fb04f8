import { mount } from "../mount";
import { ComingPage } from "../pages/coming/coming_page";

mount(<ComingPage title="Serial Console" description="The VM's serial console in the browser" />);
