import { mount } from "../mount";
import { ComingPage } from "../pages/coming/coming_page";

mount(<ComingPage title="Images & Templates" description="Image library and cloud image catalogue" />);
